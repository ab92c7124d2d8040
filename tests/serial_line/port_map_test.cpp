// The port map: the pure parser, and the lookup order over environment, user file, system file
// and the default, on files in a temporary folder.
#include "device_path.h"
#include "port_map.h"
#include "temp_folder.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace vortanmb32 {
namespace {

// Each row parses a whole text but looks at one port, so a text with a good and a bad line appears
// twice, once for each port.
TEST(PortMapText, LinesCommentsOptionsAndBadLines) {
    struct Case {
        const char* text;
        std::int32_t port;
        const char* device; // "" when the port has no line
        Rts rts;
        // Counted over the whole text, not just for the port of the row.
        std::size_t problems;
        const char* firstWhy; // of the first problem, "" when none
    };
    // When an option is repeated the last one wins, but when a port is repeated the first line
    // wins. The port with eleven digits does not fit 32 bits and must be reported as out of range,
    // not wrap round to some valid port.
    const Case cases[] = {
        {"COM1 = /dev/ttyUSB0\n", 1, "/dev/ttyUSB0", Rts::Default, 0, ""},
        {"  com2=/dev/ttyUSB1  \r\n", 2, "/dev/ttyUSB1", Rts::Default, 0, ""},
        {"# COM1 = /dev/ttyUSB0\n\n   \nCOM1 = /dev/ttyS4 # the bench\n", 1, "/dev/ttyS4",
         Rts::Default, 0, ""},
        {"COM3 = /dev/serial/by-id/usb-FTDI_X-if00-port0 rts=toggle-low", 3,
         "/dev/serial/by-id/usb-FTDI_X-if00-port0", Rts::ToggleLow, 0, ""},
        {"COM99 = /dev/a rts=off", 99, "/dev/a", Rts::Off, 0, ""},
        {"COM4 = /dev/a\trts=toggle", 4, "/dev/a", Rts::Toggle, 0, ""},
        {"COM4 = /dev/a rts=toggle rts=off", 4, "/dev/a", Rts::Off, 0, ""},
        // Bad lines are skipped, the good ones around them kept.
        {"COM1 = /dev/a rts=sideways\nCOM2 = /dev/b", 1, "", Rts::Default, 1, "unknown option"},
        {"COM1 = /dev/a rts=sideways\nCOM2 = /dev/b", 2, "/dev/b", Rts::Default, 1,
         "unknown option"},
        {"COM1 = /dev/a\nCOM1 = /dev/b\n", 1, "/dev/a", Rts::Default, 1, "earlier line"},
        {"COM0 = /dev/a", 0, "", Rts::Default, 1, "1 to 99"},
        {"COM100 = /dev/a", 1, "", Rts::Default, 1, "1 to 99"},
        {"COM99999999999 = /dev/a", 1, "", Rts::Default, 1, "1 to 99"},
        {"COM1 = ttyUSB0", 1, "", Rts::Default, 1, "absolute path"},
        {"COM1 =", 1, "", Rts::Default, 1, "no device"},
        {"COM1 /dev/a", 1, "", Rts::Default, 1, "not of the form"},
        {"COM = /dev/a", 1, "", Rts::Default, 1, "not of the form"},
        {"PORT1 = /dev/a", 1, "", Rts::Default, 1, "not of the form"},
        {"", 1, "", Rts::Default, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PortMap map = parsePortMap(c.text);
        // The table is indexed by the port number itself, so slot 0 exists and stays empty, as the
        // COM0 row checks.
        const MapEntry& entry = map.ports[static_cast<std::size_t>(c.port)];
        EXPECT_EQ(entry.device, c.device);
        EXPECT_EQ(entry.rts, c.rts);
        EXPECT_EQ(map.problemCount, c.problems);
        // The first problem is looked at only when there is one; a part of its wording is enough
        // here.
        if (c.problems > 0) {
            EXPECT_NE(map.problems[0].why.find(c.firstWhy), std::string_view::npos)
                << map.problems[0].why;
        }
    }
}

TEST(PortMapText, ProblemsNameTheLineAndKeepTheFirstFew) {
    std::string text = "# ports\n\nCOM1 = x\r\n";
    for (int i = 0; i < 20; ++i)
        text += "junk\n";
    const PortMap map = parsePortMap(text);
    EXPECT_EQ(map.problemCount, 21U);
    EXPECT_EQ(map.problems[0].lineNumber, 3U);
    EXPECT_EQ(map.problems[0].line, "COM1 = x");
    // Problem i is on line i + 3 here, so the last one kept, at kProblemsKept - 1, is on line
    // kProblemsKept + 2. The count above goes on past those kept.
    EXPECT_EQ(map.problems[kProblemsKept - 1].lineNumber, kProblemsKept + 2);
}

TEST(PortMapText, SettingAnEntryKeepsEveryOtherByte) {
    struct Case {
        const char* name;
        const char* text;
        const char* expected; // with COM1's entry set to "COM1 = /dev/new"
    };
    // What is replaced runs from the port name to the last option: blanks before a comment and the
    // \r\n stay. A comment touching the device gets a space in front, and a last line without an
    // end gets one before a new line is appended.
    const Case cases[] = {
        {"replaced", "COM1 = /dev/old\n", "COM1 = /dev/new\n"},
        {"appended to nothing", "", "COM1 = /dev/new\n"},
        {"appended", "COM2 = /dev/b\n", "COM2 = /dev/b\nCOM1 = /dev/new\n"},
        {"no line end at the end", "COM2 = /dev/b", "COM2 = /dev/b\nCOM1 = /dev/new\n"},
        {"replaced without a line end", "# map\ncom1=/dev/old rts=off", "# map\nCOM1 = /dev/new"},
        {"comments and other lines kept",
         "# The bench\n\n  COM2 = /dev/b  # left\r\nCOM1 = /dev/old rts=off   # USB one\r\n"
         "#COM1 = /dev/x\n",
         "# The bench\n\n  COM2 = /dev/b  # left\r\nCOM1 = /dev/new   # USB one\r\n"
         "#COM1 = /dev/x\n"},
        {"comment right after the device", "COM1 = /dev/old#x\n", "COM1 = /dev/new #x\n"},
        {"a second line for the port untouched", "COM1 = /dev/a\nCOM1 = /dev/b\n",
         "COM1 = /dev/new\nCOM1 = /dev/b\n"},
        // The map takes the first good line, so that is the one to replace.
        {"a bad line for the port left as it is", "COM1 = ttyUSB0\nCOM1 = /dev/old\n",
         "COM1 = ttyUSB0\nCOM1 = /dev/new\n"},
        {"only a bad line: appended", "COM1 = /dev/a rts=up",
         "COM1 = /dev/a rts=up\nCOM1 = /dev/new\n"},
        {"COM10 is another port", "COM10 = /dev/ten\n", "COM10 = /dev/ten\nCOM1 = /dev/new\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<char, 512> buffer{};
        TextOut out(buffer);
        setPortEntry(c.text, 1, "COM1 = /dev/new", out);
        EXPECT_EQ(out.text(), c.expected);
        // The needed size leaves out the terminator, like the size of the expected text.
        EXPECT_EQ(out.needed(), std::string_view(c.expected).size());
        // Reading the result back shows that the new entry is the one the parser picks, also
        // beside bad or second lines for the port.
        EXPECT_EQ(parsePortMap(out.text()).ports[1].device, "/dev/new");
    }
}

// Each case sets the environment from nothing: no VORTANMB32_COM5, no map files.
class PortLookup : public ::testing::Test {
protected:
    // Values are saved before anything is unset. A variable that was not set leaves no entry in
    // saved_, which is how TearDown knows to leave it unset.
    void SetUp() override {
        for (const char* name : kVariables)
            if (const char* value = std::getenv(name))
                saved_.emplace_back(name, value);
        for (const char* name : kVariables)
            ::unsetenv(name);
        ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
        ::setenv("VORTANMB32_SYSTEM_PORTS", systemFile().c_str(), 1);
    }
    // Runs before the fixture's members are destroyed. Unsetting first also clears variables that
    // a test set but that had no value before.
    void TearDown() override {
        for (const char* name : kVariables)
            ::unsetenv(name);
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

    // Must match the path the library forms from the XDG_CONFIG_HOME set in SetUp.
    std::filesystem::path userFile() const {
        return folder.path() / "config" / "vortanmb32" / "ports.conf";
    }
    // The library is told of this place through VORTANMB32_SYSTEM_PORTS.
    std::filesystem::path systemFile() const { return folder.path() / "etc-ports.conf"; }

    // Makes the missing folders first, since ofstream does not, and replaces the earlier content
    // of the file.
    static void write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    // "(none)" stands for a refused port and cannot be mistaken for a device, as those expected
    // here start with a slash. On refusal rts is left untouched.
    static std::string resolved(std::int32_t port, Rts* rts = nullptr) {
        ResolvedPort out;
        if (!resolvePort(port, out))
            return "(none)";
        if (rts != nullptr)
            *rts = out.rts;
        return out.device.data();
    }

    static std::string problems() {
        std::array<char, 4096> text{};
        TextOut out(text);
        describeMapProblems(out);
        // Copied into a string because the buffer ends with this function.
        return std::string(out.text());
    }

    // HOME is among them because the user file is looked for under it when XDG_CONFIG_HOME gives
    // no folder; the real home must not take part.
    static constexpr const char* kVariables[] = {"VORTANMB32_COM5", "XDG_CONFIG_HOME", "HOME",
                                                 "VORTANMB32_SYSTEM_PORTS"};
    TempFolder folder;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(PortLookup, EnvironmentThenUserFileThenSystemFileThenTtyS) {
    struct Case {
        const char* what;
        const char* environment; // nullptr: unset
        const char* user;        // nullptr: no file
        const char* system;
        const char* device;
        Rts rts;
    };
    // The first source with a good line gives both device and options; they are not merged, so
    // COM5 = /dev/u keeps Rts::Default although the system file says rts=toggle. The default
    // counts from zero: port 5 is /dev/ttyS4.
    const Case cases[] = {
        {"nothing set", nullptr, nullptr, nullptr, "/dev/ttyS4", Rts::Default},
        {"environment over both files", "/dev/pts/9", "COM5 = /dev/u", "COM5 = /dev/s",
         "/dev/pts/9", Rts::Default},
        {"an empty variable counts as unset", "", "COM5 = /dev/u rts=off", nullptr, "/dev/u",
         Rts::Off},
        {"user file over system file", nullptr, "COM5 = /dev/u", "COM5 = /dev/s rts=toggle",
         "/dev/u", Rts::Default},
        {"system file for a port the user file lacks", nullptr, "COM4 = /dev/u",
         "COM5 = /dev/s rts=toggle", "/dev/s", Rts::Toggle},
        {"a bad user line falls through", nullptr, "COM5 = /dev/u rts=sideways", "COM5 = /dev/s",
         "/dev/s", Rts::Default},
        {"bad lines everywhere: the default", nullptr, "COM5 = u", "COM5 /dev/s", "/dev/ttyS4",
         Rts::Default},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Files of the case before must go, or a nullptr row would still find them. Removing a
        // file that is not there is no error.
        std::filesystem::remove(userFile());
        std::filesystem::remove(systemFile());
        if (c.environment != nullptr)
            ::setenv("VORTANMB32_COM5", c.environment, 1);
        else
            ::unsetenv("VORTANMB32_COM5");
        if (c.user != nullptr)
            write(userFile(), c.user);
        if (c.system != nullptr)
            write(systemFile(), c.system);
        // Overwritten by resolved when the port is found, as it is in each row.
        Rts rts = Rts::Default;
        EXPECT_EQ(resolved(5, &rts), c.device);
        EXPECT_EQ(rts, c.rts);
    }
}

TEST_F(PortLookup, UserFileUnderHomeWithoutXdgConfigHome) {
    ::setenv("HOME", folder.path().c_str(), 1);
    // Both files exist throughout, each with its own device, so the answer tells which folder was
    // used.
    write(folder.path() / ".config" / "vortanmb32" / "ports.conf", "COM5 = /dev/home");
    write(userFile(), "COM5 = /dev/xdg");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(resolved(5), "/dev/home");
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1); // ignored, as the base directory rules say
    // A relative folder is treated like an unset variable, so the lookup goes on to HOME.
    EXPECT_EQ(resolved(5), "/dev/home");
    ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    EXPECT_EQ(resolved(5), "/dev/xdg");
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(resolved(5), "/dev/ttyS4") << "no home: no user file";
}

TEST_F(PortLookup, PortRangeAndPathsTooLong) {
    EXPECT_EQ(resolved(1), "/dev/ttyS0");
    EXPECT_EQ(resolved(99), "/dev/ttyS98");
    // Both neighbours of the range, a negative number, and the lowest value, where taking 1 away
    // before the range check would overflow.
    for (const std::int32_t port : {0, -1, 100, std::numeric_limits<std::int32_t>::min()})
        EXPECT_EQ(resolved(port), "(none)") << port;
    ::setenv("VORTANMB32_COM5", ("/" + std::string(PATH_MAX, 'x')).c_str(), 1);
    // The slash and PATH_MAX letters make PATH_MAX + 1 characters. The lookup ends there and does
    // not fall back to the files or to /dev/ttyS4.
    EXPECT_EQ(resolved(5), "(none)") << "a path longer than PATH_MAX is refused, not cut";
}

TEST_F(PortLookup, ProblemsOfBothFilesNameFileAndLine) {
    EXPECT_EQ(problems(), "");
    write(userFile(), "# mine\nCOM5 = /dev/a\nCOM5 = /dev/b\n");
    write(systemFile(), "COM1 = /dev/c rts=sideways\n");
    EXPECT_EQ(problems(), userFile().string() +
                              ":3: the port is given on an earlier line, line skipped: COM5 = "
                              "/dev/b\n" +
                              systemFile().string() +
                              ":1: unknown option (rts=toggle, rts=toggle-low and rts=off are "
                              "known), line skipped: COM1 = /dev/c rts=sideways");
    std::filesystem::remove(userFile());
    // A folder in place of the map file must be reported, not read. Its parent is still there from
    // the write above.
    std::filesystem::create_directory(userFile());
    std::filesystem::remove(systemFile());
    EXPECT_EQ(problems(), userFile().string() + ": not a plain file, not read");
    // The folder has to go before a file can be written at the same path.
    std::filesystem::remove(userFile());
    // One long comment, so nothing but the size can be at fault: 40000 bytes against the 32768 of
    // 32 KiB.
    write(userFile(), std::string(40000, '#'));
    EXPECT_EQ(problems(), userFile().string() + ": longer than 32 KiB, not read");
    // A file that is too long is left out of the lookup as a whole, and the port gets its default.
    EXPECT_EQ(resolved(5), "/dev/ttyS4");
}

} // namespace
} // namespace vortanmb32
