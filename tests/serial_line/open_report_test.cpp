// What the library tells about ports: where a port leads, the problems of the map, and the
// report of an open (why it failed; the latency timer and RS-485 direction it set or could
// not set), through the real library on real pseudo-terminals.
#include "library.h"
#include "port_map_env.h"
#include "raw_pty.h"

#include <array>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>

namespace serial_line_test {
namespace {

constexpr int kPort = 3;

// Members are built in this order and destroyed in reverse: env sets the variables before lib is
// constructed, and puts them back after lib is gone.
class OpenReport : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test calls through a library that
    // did not load.
    void SetUp() override { ASSERT_TRUE(lib); }

    // The latency timer file the library looks for, for the device at path.
    std::filesystem::path latencyTimer(const std::string& path) const {
        // stat follows links, so a by-id link and its device give the same numbers: a pty numbered
        // 136:5 leads to sys/dev/char/136:5/device/latency_timer. EXPECT is used because ASSERT
        // cannot stand in a function that returns a value.
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return env.folder() / "sys" / "dev" / "char" /
               (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))) /
               "device" / "latency_timer";
    }

    PortMapEnv env;
    RawPty pty;
    Library lib;
};

TEST_F(OpenReport, SaysWhyAnOpenFailed) {
    const std::string missing = (env.folder() / "ttyUSB7").string();
    const std::string plain = (env.folder() / "plain").string();
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the library opens it.
    std::ofstream(plain) << "not a serial port";
    env.writeUserMap("COM1 = " + pty.slavePath() + "\nCOM4 = " + missing + "\nCOM5 = " + plain +
                     "\n");
    // Stays open through the loop: the case for port 1 needs a holder, which here is this same
    // process.
    const int32_t held = lib.INITSERIAL(1, 9600, 8, 1, 0);
    ASSERT_GE(held, 0);
    struct Case {
        int32_t port, baud;
        std::string report;
    };
    // Port 5 leads to a file that exists but is no terminal, so the settings fail and not the
    // open. Port 6 has no line in the map and falls back to /dev/ttyS5, where baud 0 is refused.
    // Ports 0 and 100 lie just outside the range and have no device to name.
    const Case cases[] = {
        {4, 9600, missing + ": No such file or directory"},
        {1, 9600, pty.slavePath() + ": held by another program"},
        {5, 9600, plain + ": line settings refused"},
        {6, 0, "/dev/ttyS5: line settings refused"},
        {0, 9600, "port 0: port numbers are 1 to 99"},
        {100, 9600, "port 100: port numbers are 1 to 99"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lib.INITSERIAL(c.port, c.baud, 8, 1, 0), -1) << c.report;
        EXPECT_EQ(lib.openReport(), c.report);
    }
    lib.CLOSESERIAL(held);
}

// The device's group is given the read and write that a dialout group has. Root opens any
// device, so under root the refusal is seen by a child that became nobody, with no groups;
// another user owns the pty and is refused once it takes its own rights away.
TEST_F(OpenReport, PermissionDeniedNamesTheDevicesGroup) {
    // Which user runs the test decides both the mode of the pty and who makes the attempt.
    const bool root = ::geteuid() == 0;
    if (const std::string why = root ? whyNobodyCannotReach(env.folder().parent_path()) : "";
        !why.empty())
        GTEST_SKIP() << why;
    // The kernel checks the owner's bits first and stops there, so 0060 refuses the owner even if
    // the group would let it in. Under root, 0660 leaves nothing for others, which is what nobody
    // without groups counts as.
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), root ? 0660 : 0060), 0);
    struct stat st {};
    ASSERT_EQ(::stat(pty.slavePath().c_str(), &st), 0);
    // The result lies in storage that a later lookup may overwrite, so the name is copied into
    // expected straight away.
    const group* owner = ::getgrgid(st.st_gid);
    ASSERT_NE(owner, nullptr);
    const std::string expected = pty.slavePath() + ": permission denied (add your user to the " +
                                 "group '" + owner->gr_name + "' and log in again)";
    env.writeUserMap("COM" + std::to_string(kPort) + " = " + pty.slavePath());
    if (!root) {
        EXPECT_EQ(lib.INITSERIAL(kPort, 9600, 8, 1, 0), -1);
        EXPECT_EQ(lib.openReport(), expected);
        return;
    }
    // nobody reads the same map.
    ASSERT_EQ(::chmod(env.folder().c_str(), 0755), 0);

    // After the fork the child's memory is its own, so its report comes back through a pipe and
    // its verdict as the exit status.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        // The user is changed last, because dropping root first would take away the right to
        // change the groups. Without setgroups the child would keep root's supplementary groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        // The child leaves by _exit on each path, so the fixture's destructors, which belong to
        // the parent's copy, do not run here.
        const int32_t handle = lib.INITSERIAL(kPort, 9600, 8, 1, 0);
        const std::string report = lib.openReport();
        ::write(pipeFds[1], report.data(), report.size());
        ::_exit(handle == -1 ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string report;
    std::array<char, 512> buffer{};
    // Read until the end of the pipe, and before waitpid, so the child cannot block on a full
    // pipe. The end comes only because the parent has closed its own writing side.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer.data(), buffer.size())) > 0;)
        report.append(buffer.data(), static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit status has a meaning only if the child was not ended by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become nobody, 1: opened";
    EXPECT_EQ(report, expected);
}

// A pseudo-terminal has no RS-485 mode, so an explicit direction control is refused, and the
// port opens all the same; a fake sysfs tree gives it a USB adapter's latency timer.
TEST_F(OpenReport, LatencyTimerAndRs485ChoicesOnAStableName) {
    // Reports are expected to name this link, as the map does, and not the pts path behind it.
    const std::string link = env.byIdLink(pty.slavePath(), "usb-FTDI_USB-RS485-if00-port0");
    const std::filesystem::path timer = latencyTimer(pty.slavePath());
    const std::string refused = "(Inappropriate ioctl for device), the port is open without it";
    struct Case {
        const char* options;
        const char* timerBefore; // nullptr: no timer file
        const char* timerAfter;
        std::string report;
    };
    // A timer of 16 is lowered to 1, and one already at 1 is reported but left. Text that is no
    // number gives no report and stays as it is. When both parts have something to say, the
    // direction comes first and "; " joins them.
    const Case cases[] = {
        {"", nullptr, nullptr, ""},
        {"rts=off", nullptr, nullptr, ""},
        {"rts=toggle", nullptr, nullptr,
         link + ": RS-485 rts=toggle refused by the device " + refused},
        {"rts=toggle-low", nullptr, nullptr,
         link + ": RS-485 rts=toggle-low refused by the device " + refused},
        {"", "16\n", "1\n", link + ": latency timer 16 ms, set to 1 ms"},
        {"", "1\n", "1\n", link + ": latency timer 1 ms"},
        {"rts=off", "not a number\n", "not a number\n", ""},
        {"rts=toggle-low", "16\n", "1\n",
         link + ": RS-485 rts=toggle-low refused by the device " + refused +
             "; latency timer 16 ms, set to 1 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + (c.timerBefore ? " with a timer" : ""));
        env.writeUserMap("COM" + std::to_string(kPort) + " = " + link + " " + c.options);
        // Removes the timer of the case before, so that cases with nullptr really run without one.
        std::filesystem::remove_all(env.folder() / "sys");
        if (c.timerBefore != nullptr) {
            std::filesystem::create_directories(timer.parent_path());
            std::ofstream(timer) << c.timerBefore;
        }
        const int32_t handle = lib.INITSERIAL(kPort, 9600, 8, 1, 0);
        EXPECT_GE(handle, 0);
        EXPECT_EQ(lib.openReport(), c.report);
        if (c.timerAfter != nullptr) {
            EXPECT_EQ(fileContents(timer), c.timerAfter);
        }
        // Without this the next case would find the port held and fail to open.
        lib.CLOSESERIAL(handle);
    }
}

TEST_F(OpenReport, EachThreadReadsItsOwn) {
    // The refused rts=toggle gives a successful open a report that is not empty, so a change made
    // by the other thread would show.
    env.writeUserMap("COM" + std::to_string(kPort) + " = " + pty.slavePath() + " rts=toggle");
    const int32_t handle = lib.INITSERIAL(kPort, 9600, 8, 1, 0);
    ASSERT_GE(handle, 0);
    const std::string mine = lib.openReport();
    EXPECT_NE(mine, "");
    std::string theirs;
    // Joined in the same statement, so theirs is complete before it is read and the captured
    // locals outlive the thread.
    std::thread([&] {
        lib.INITSERIAL(kPort, 9600, 8, 1, 0); // held: fails
        theirs = lib.openReport();
    }).join();
    EXPECT_EQ(theirs, pty.slavePath() + ": held by another program");
    EXPECT_EQ(lib.openReport(), mine);
    lib.CLOSESERIAL(handle);
}

TEST_F(OpenReport, PortDeviceAndMapProblemsAreWrittenAsSnprintfWrites) {
    env.writeUserMap("COM2 = /dev/serial/by-id/usb-FTDI-port0 rts=toggle-low\nCOM2 = /dev/x\n");
    std::array<char, 64> device{};
    std::array<char, 16> options{};
    // The return value is the length of the device without its terminator: 18 characters of folder
    // and 14 of name make 32.
    EXPECT_EQ(lib.PORT_DEVICE(2, device.data(), 64, options.data(), 16), 32);
    EXPECT_STREQ(device.data(), "/dev/serial/by-id/usb-FTDI-port0");
    EXPECT_STREQ(options.data(), "rts=toggle-low");
    // Six bytes hold five characters and the terminator, four hold three. The full length is still
    // returned, so a caller can see the cut.
    EXPECT_EQ(lib.PORT_DEVICE(2, device.data(), 6, options.data(), 4), 32);
    EXPECT_STREQ(device.data(), "/dev/");
    EXPECT_STREQ(options.data(), "rts");
    EXPECT_EQ(lib.PORT_DEVICE(2, nullptr, 0, nullptr, 0), 32);
    // Port 7 is not in the map and gets /dev/ttyS6, 10 characters. The options buffer still holds
    // "rts" from above, so the empty string must have been written.
    EXPECT_EQ(lib.PORT_DEVICE(7, device.data(), 64, options.data(), 16), 10);
    EXPECT_STREQ(device.data(), "/dev/ttyS6");
    EXPECT_STREQ(options.data(), "");
    for (const int32_t port : {0, 100})
        EXPECT_EQ(lib.PORT_DEVICE(port, device.data(), 64, options.data(), 16), -1) << port;
    // A null buffer is accepted only with size 0, as a question for the length; a negative size is
    // refused too.
    EXPECT_EQ(lib.PORT_DEVICE(2, nullptr, 5, nullptr, 0), -1);
    EXPECT_EQ(lib.PORT_DEVICE(2, device.data(), -1, nullptr, 0), -1);

    const std::string problem = (env.folder() / "config/vortanmb32/ports.conf").string() +
                                ":2: the port is given on an earlier line, line skipped: COM2 = "
                                "/dev/x";
    const int32_t length = lib.PORT_MAP_PROBLEMS(nullptr, 0);
    EXPECT_EQ(length, static_cast<int32_t>(problem.size()));
    // One byte more than the length, for the terminator. The x filling makes a missing terminator
    // show up in the comparison below.
    std::string text(problem.size() + 1, 'x');
    EXPECT_EQ(lib.PORT_MAP_PROBLEMS(text.data(), static_cast<int32_t>(text.size())), length);
    EXPECT_EQ(text.c_str(), problem);
    EXPECT_EQ(lib.PORT_MAP_PROBLEMS(nullptr, 1), -1);
    EXPECT_EQ(lib.PORT_OPEN_REPORT(nullptr, -1), -1);
    // The new text counts at the next call, with the library still loaded.
    env.writeUserMap("COM2 = /dev/x\n");
    EXPECT_EQ(lib.PORT_MAP_PROBLEMS(nullptr, 0), 0);
}

} // namespace
} // namespace serial_line_test
