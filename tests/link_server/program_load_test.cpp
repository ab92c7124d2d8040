// Program loading by an in-process link object against drive-sim with its demo name list: the
// bytes that reach drive memory, the registration, refusals that leave the drive untouched, the
// name cache, and the control exchanges on a line that loses replies or its adapter. The link
// reaches the drive through the name drive-sim keeps pointing at its device, so a pulled
// adapter can come back.
#include "drive_sim_process.h"
#include "each_line.h"
#include "line_rig.h"
#include "refused_programs.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace linktest;
using vortan::LinkObject;
namespace fs = std::filesystem;

namespace {

constexpr int kOperationTimeoutMs = 300000;

const std::string kProgram = "SECTION main SIZE 20 CODE\n"
                             "BYTE 1\n"
                             "WORD -1\n"
                             "LONG -2\n"
                             "FLOAT 1\n"
                             "ADDR table\n"
                             "WADDR table + 2\n"
                             "VARID system.TorqueDemand\n"
                             "ENDSECTION\n"
                             "SECTION boot SIZE 7 CODE START\n"
                             "FUNCID PulseLatch\n"
                             "TEXT \"AB\"\n"
                             "ENDSECTION\n"
                             "SECTION table SIZE 2 CODE\n"
                             "TEXT \"x\"\n"
                             " BYTE 9\n"
                             "byte 9\n"
                             "ENDSECTION\n"
                             "SECTION vars SIZE 6 RAM\n"
                             "BYTE 5\n"
                             "ENDSECTION\n"
                             "SECTION notes SIZE 10 DISCARDABLE\n"
                             "BYTE 7\n"
                             "ENDSECTION\n";

class ProgramLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        start(TESMARK_SOURCE_DIR "/drive_sim/names/demo-names.txt");
    }

    void start(const std::string& names) {
        status.reset();
        rig.reset();
        std::vector<std::string> args{"--names", names,           "--free", "0x20000:0x2FFFF",
                                      "--ram",   "0x8000:0x87FF", "--link", devicePath()};
        sim = std::make_unique<testsupport::DriveSimProcess>(onLine(line, std::move(args)));
        rig = std::make_unique<LinkRig>(devicePath());
        rig->connect();
        status = std::make_unique<QSignalSpy>(&rig->link(), &LinkObject::UpdateStatus);
    }

    std::string devicePath() const { return deviceFolder.filePath("com1").toStdString(); }

    fs::path folder() const { return rig->folder().path().toStdString(); }

    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = folder() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::int32_t load(const fs::path& file, bool purge = false) {
        QSignalSpy ends(&rig->link(), &LinkObject::EndProcess);
        if (!rig->link().SendQuilloProg(file.string(), purge))
            throw std::runtime_error("load refused");
        if (!ends.wait(kOperationTimeoutMs))
            throw std::runtime_error("load did not end");
        return rig->link().Status();
    }

    std::string memory(std::uint32_t address, std::uint32_t size) {
        return sim->command("mem " + std::to_string(address) + " " + std::to_string(size)).at(0);
    }

    // What the first test finds in memory after kProgram is loaded.
    void expectDemoProgramInMemory() {
        EXPECT_EQ(memory(0x20000, 8), "MEM 01 00 02 00 41 42 00 FF");
        EXPECT_EQ(memory(0x20008, 20),
                  "MEM 01 FF FF FE FF FF FF 00 00 80 3F 1C 00 02 00 1E 00 02 00 FF");
        EXPECT_EQ(memory(0x2001C, 4), "MEM 78 00 FF FF");
    }

    // The end of a load of kProgram: loaded and registered once (failure empty), or failed
    // with that status and not registered. The drive starts with three programs: 40152 reads 4.
    void expectLoadEnded(std::int32_t result, const fs::path& file, const std::string& failure) {
        const std::string& said = rig->link().StatusMessage();
        const bool loaded = failure.empty();
        EXPECT_EQ(result, loaded ? 0 : -1) << said;
        EXPECT_EQ(said, loaded ? file.string() + loadedEnding : failure);
        if (loaded)
            expectDemoProgramInMemory();
        EXPECT_EQ(
            sim->command("registrations"),
            (std::vector<std::string>{loaded ? "REGISTRATIONS 0x00020008" : "REGISTRATIONS"}));
        EXPECT_EQ(sim->command("get 40152"),
                  (std::vector<std::string>{loaded ? "VALUE 5" : "VALUE 4"}));
    }

    // Loads read back what they wrote; their success then says so.
    void verifyAfterWrite() {
        rig->link().SetVerifyAfterWrite(true);
        loadedEnding = " loaded and verified";
    }

    std::string loadedEnding = " loaded";
    QTemporaryDir deviceFolder; // where drive-sim's --link name for its device lives
    Line line = Line::Plain;    // the drive's
    std::unique_ptr<testsupport::DriveSimProcess> sim;
    std::unique_ptr<LinkRig> rig;
    std::unique_ptr<QSignalSpy> status;
};

class ProgramLoadOnEachLineTest : public ProgramLoadTest,
                                  public ::testing::WithParamInterface<Line> {
protected:
    ProgramLoadOnEachLineTest() { line = GetParam(); }
};

TEST_P(ProgramLoadOnEachLineTest, SectionsReachTheirAddressesAndTheProgramIsRegistered) {
    const fs::path file = write("demo.qlo", kProgram);
    ASSERT_EQ(load(file), 0) << rig->link().StatusMessage();
    EXPECT_EQ(rig->link().StatusMessage(), file.string() + " loaded");
    // boot (START) first at 0x20000, then main at 0x20008, table at 0x2001C; odd ends padded.
    EXPECT_EQ(memory(0x20000, 8), "MEM 01 00 02 00 41 42 00 FF");
    EXPECT_EQ(memory(0x20008, 20),
              "MEM 01 FF FF FE FF FF FF 00 00 80 3F 1C 00 02 00 1E 00 02 00 FF");
    EXPECT_EQ(memory(0x2001C, 4), "MEM 78 00 FF FF");
    EXPECT_EQ(memory(0x8000, 2), "MEM FF FF"); // RAM is allocated, never written
    EXPECT_EQ(sim->command("registrations"),
              (std::vector<std::string>{"REGISTRATIONS 0x00020008"}));
    EXPECT_TRUE(fs::exists(folder() / "7710QF21.DAT"));
    EXPECT_FALSE(rig->link().Line().LogFrames);
    // Every request, the name fetch's included, left the line its silence after a reply.
    EXPECT_EQ(sim->stat("EARLY"), "0");
}

INSTANTIATE_TEST_SUITE_P(Lines, ProgramLoadOnEachLineTest, kEachLine, lineName);

TEST_F(ProgramLoadTest, RefusalsComeBeforeAnyByteIsSent) {
    struct Case {
        std::string text;
        std::string status;
    };
    // Sections that fit come first where it matters: each is checked before any is sent.
    const std::string boot = "SECTION boot SIZE 2 CODE START\nWORD 1\nENDSECTION\n";
    const std::vector<Case> cases{
        {"", "Error Loading Program - File not found"},
        {"SECTION main CODE\nBYTE 1\n",
         "Error Loading Program - Invalid QLO file - not a program file"},
        {"SECTION main SIZE 2\nVARID system.Nope\n",
         "Error Loading Program - Variable not found - system.Nope"},
        {"SECTION main SIZE 2\nVARID system.\n",
         "Error Loading Program - Invalid System Variable Name - system."},
        {"SECTION main SIZE 4\nFUNCID Nope\n", "Error Loading Program - Block not found - Nope"},
        {"SECTION main SIZE 65538\n", "Error Loading Program - Unable to fit program into FLASH"},
        {boot + "SECTION main SIZE 2\nADDR mian\n",
         "Error Loading Program - Section not found - mian"},
        {boot + "SECTION main SIZE 2\nBYTE 256\n", "Error Loading Program - Overflow"},
        // Bodies that give more than their section's size.
        {boot + "SECTION main SIZE 4 CODE\nLONG 1\nWORD 2\nENDSECTION\n",
         "Error Loading Program - Section too large - main"},
        {boot + "SECTION text SIZE 10 CODE\nTEXT \"" + std::string(2048, 'x') + "\"\nENDSECTION\n",
         "Error Loading Program - Section too large - text"},
        {boot + "SECTION ids SIZE 4 CODE\nVARID system.TorqueDemand\nFUNCID PulseLatch\n",
         "Error Loading Program - Section too large - ids"},
        {boot + "SECTION odd SIZE 7 CODE\nLONG 1\nLONG 2\nBYTE 3\nENDSECTION\n",
         "Error Loading Program - Section too large - odd"},
        // Without ENDSECTION a body runs on into the next section's lines.
        {boot + "SECTION a SIZE 4 CODE\nLONG 1\nSECTION b SIZE 4 CODE\nLONG 2\nENDSECTION\n",
         "Error Loading Program - Section too large - a"},
        // A negative size would put the sections after it back over memory in use.
        {boot + "SECTION b SIZE -131072 CODE\nENDSECTION\nSECTION c SIZE 2 CODE\nWORD 1\n",
         "Error Loading Program - Invalid QLO file"},
    };
    const std::string low = memory(0, 64);
    const std::string free = memory(0x20000, 4096);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string writes = sim->stat("WRITES");
        const fs::path file = c.text.empty() ? folder() / "none.qlo" : write("bad.qlo", c.text);
        EXPECT_EQ(load(file), -1);
        EXPECT_EQ(rig->link().StatusMessage(), c.status);
        EXPECT_EQ(sim->stat("WRITES"), writes); // no pointer, memory or registration write
        EXPECT_EQ(sim->command("registrations"), (std::vector<std::string>{"REGISTRATIONS"}));
        EXPECT_TRUE(memory(0, 64) == low) << "written at 0x00000";
        EXPECT_TRUE(memory(0x20000, 4096) == free) << "written at 0x20000";
    }
}

// Only a regular file is read, whatever its name starts with; anything else is refused with the
// reason before the drive hears a frame (a pipe would have held the load until a writer came).
TEST_F(ProgramLoadTest, OnlyARegularFileIsReadAndOthersAreRefusedBeforeTheDriveHearsAnything) {
    const struct {
        const char* name;
        std::function<fs::path()> plant;
        bool taken;
    } cases[] = {
        {"a FIFO",
         [&] {
             const fs::path fifo = folder() / "fifo.qlo";
             EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             return fifo;
         },
         false},
        {"a directory",
         [&] {
             fs::create_directory(folder() / "dir.qlo");
             return folder() / "dir.qlo";
         },
         false},
        {"a device", [] { return fs::path("/dev/zero"); }, false},
        {"a link to a device",
         [&] {
             fs::create_symlink("/dev/zero", folder() / "zero.qlo");
             return folder() / "zero.qlo";
         },
         false},
        {"a dot name", [&] { return write(".hidden.qlo", kProgram); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = c.plant();
        const std::string heard = sim->stat("RX");
        const std::string writes = sim->stat("WRITES");
        const std::int32_t result = load(file);
        if (c.taken) {
            expectLoadEnded(result, file, "");
            continue;
        }
        expectLoadEnded(result, file,
                        "Error Loading Program - File not found - " + file.string() +
                            ": not a regular file");
        EXPECT_EQ(sim->stat("RX"), heard);
        EXPECT_EQ(sim->stat("WRITES"), writes);
    }
}

// What program-info and the window refuse (tests/cli, tests/front_end) the load refuses too,
// with the same reason and before anything is written.
TEST_F(ProgramLoadTest, FilesRefusedWithoutTheDriveLeaveItUntouched) {
    const std::string low = memory(0, 64);
    const std::string free = memory(0x20000, 4096);
    for (const testprograms::RefusedProgram& c : testprograms::RefusedPrograms()) {
        SCOPED_TRACE(c.what);
        const std::string writes = sim->stat("WRITES");
        EXPECT_EQ(load(write("refused.qlo", c.text)), -1);
        EXPECT_EQ(rig->link().StatusMessage(), "Error Loading Program - " + c.reason);
        EXPECT_EQ(sim->stat("WRITES"), writes);
        EXPECT_EQ(sim->command("registrations"), (std::vector<std::string>{"REGISTRATIONS"}));
        EXPECT_TRUE(memory(0, 64) == low) << "written at 0x00000";
        EXPECT_TRUE(memory(0x20000, 4096) == free) << "written at 0x20000";
    }
}

TEST_F(ProgramLoadTest, ASectionRunningOnIntoTheNextIsSentWhileItFits) {
    // a has no ENDSECTION: its body takes b's lines too, 4 bytes in 8. c's odd size holds the
    // even number of bytes it is given.
    const fs::path file = write("runs-on.qlo", "SECTION a SIZE 8 CODE\nWORD 1\n"
                                               "SECTION b SIZE 2 CODE\nWORD 2\nENDSECTION\n"
                                               "SECTION c SIZE 3 CODE\nWORD 3\nWORD 4\n");
    ASSERT_EQ(load(file), 0) << rig->link().StatusMessage();
    EXPECT_EQ(memory(0x20000, 16), "MEM 01 00 02 00 FF FF FF FF 02 00 03 00 04 00 FF FF");
    EXPECT_EQ(sim->command("registrations"),
              (std::vector<std::string>{"REGISTRATIONS 0x00020000"}));
}

TEST_F(ProgramLoadTest, LostAndGarbledRepliesWhileSendingStillGiveExactMemory) {
    // 4 KiB of words in one section: 128 blocks of 32 bytes.
    std::string text = "SECTION big SIZE 4096 CODE\n";
    for (int i = 0; i < 2048; ++i)
        text += "WORD " + std::to_string(i * 31 % 65536) + "\n";
    text += "ENDSECTION\n";
    const fs::path file = write("big.qlo", text);
    // A lost or garbled reply at every fifth percent of the send.
    int n = 0;
    QObject::connect(&rig->link(), &LinkObject::UpDateProgress, &rig->link(), [&](qint16 percent) {
        if (rig->link().StatusMessage().rfind("Loading ", 0) == 0 && percent > 0 &&
            percent % 5 == 0)
            sim->command(++n % 2 ? "drop 1" : "badcrc 1");
    });
    ASSERT_EQ(load(file), 0) << rig->link().StatusMessage();
    EXPECT_GT(n, 5);
    std::string expected = "MEM";
    char hex[8];
    for (int i = 0; i < 2048; ++i) {
        const int v = i * 31 % 65536;
        std::snprintf(hex, sizeof hex, " %02X %02X", v & 0xFF, v >> 8);
        expected += hex;
    }
    EXPECT_EQ(memory(0x20000, 4096), expected);
}

TEST_F(ProgramLoadTest, NamesComeFromTheCacheUntilPurged) {
    const fs::path file = write("demo.qlo", kProgram);
    ASSERT_EQ(load(file), 0);
    const QString fetching = "Getting system names from drive";
    EXPECT_TRUE(status->contains(QVariantList{fetching}));
    status->clear();
    ASSERT_EQ(load(file), 0);
    EXPECT_FALSE(status->contains(QVariantList{fetching}));
    status->clear();
    ASSERT_EQ(load(file, true), 0);
    EXPECT_TRUE(status->contains(QVariantList{fetching}));
}

TEST_F(ProgramLoadTest, NameCacheOlderThanItsSystemCodeFileIsFetchedAgain) {
    const fs::path file = write("demo.qlo", kProgram);
    ASSERT_EQ(load(file), 0);
    const fs::path cache = folder() / "7710QF21.DAT";
    ASSERT_TRUE(fs::exists(cache));
    // The drive's system code was read back after the names were saved: they may be stale.
    write("7710QF21.HEX", ":00000001FF\n");
    fs::last_write_time(cache,
                        fs::last_write_time(folder() / "7710QF21.HEX") - std::chrono::hours(1));
    status->clear();
    ASSERT_EQ(load(file), 0) << rig->link().StatusMessage();
    EXPECT_TRUE(status->contains(QVariantList{QString("Getting system names from drive")}));
    EXPECT_GT(fs::last_write_time(cache), fs::last_write_time(folder() / "7710QF21.HEX"));
}

// A cache that is not whole, or whose counts are not the drive's, would shift every name after
// the fault (a VARID written one too low, say): it is fetched again, and the program goes to the
// drive exactly as after a fresh fetch.
TEST_F(ProgramLoadTest, NameCacheThatFailsItsChecksIsFetchedAgain) {
    const fs::path file = write("demo.qlo", kProgram);
    ASSERT_EQ(load(file), 0);
    const fs::path cache = folder() / "7710QF21.DAT";
    const std::string good = readFile(cache);
    const std::string written = memory(0x20000, 64);
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a variable line removed", replaced("MotorSpeed\t\r\n", "")},
        {"a block value that is no number", replaced("PidTrim\t65537", "PidTrim\tlots")},
        {"cut short at its end", good.substr(0, good.size() - 4)},
        {"a variable more than the drive has", good + "Extra\t\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("7710QF21.DAT", c.text);
        // The program's memory blanked: what this load writes is what counts.
        std::string blank = "poke " + std::to_string(0x20000);
        for (int i = 0; i < 64; ++i)
            blank += " FF";
        sim->command(blank);
        ASSERT_EQ(load(file), 0) << rig->link().StatusMessage();
        EXPECT_EQ(memory(0x20000, 64), written);
        EXPECT_NE(rig->logText().find(" - fetched again"), std::string::npos) << rig->logText();
        EXPECT_EQ(readFile(cache), good);
    }
}

TEST_F(ProgramLoadTest, DriveWithoutBlocksLeavesNoNameCache) {
    const QTemporaryDir lists;
    const std::string names = lists.filePath("variables-only.txt").toStdString();
    std::ofstream(names) << "variable MotorSpeed\n";
    start(names);
    const fs::path cache = folder() / "7710QF21.DAT";
    write("7710QF21.DAT", "[BLOCKS]\r\nOld\t1\r\n\r\n[SYSVARS]\r\nOld\r\n");
    // Without blocks the load goes on; only a program that names one fails.
    const fs::path plain = write("plain.qlo", "SECTION main SIZE 2 CODE\nWORD 7\nENDSECTION\n");
    EXPECT_EQ(load(plain, true), 0) << rig->link().StatusMessage();
    EXPECT_FALSE(fs::exists(cache));
    const fs::path named =
        write("named.qlo", "SECTION main SIZE 4 CODE\nFUNCID PidTrim\nENDSECTION\n");
    EXPECT_EQ(load(named), -1);
    EXPECT_EQ(rig->link().StatusMessage(), "Error Loading Program - Block not found - PidTrim");
    EXPECT_FALSE(fs::exists(cache));
}

TEST_F(ProgramLoadTest, CancelBeforeSendingLeavesTheDriveUntouched) {
    const fs::path file = write("demo.qlo", kProgram);
    ASSERT_EQ(load(file), 0); // names cached: the next load goes straight to the file
    const std::string before = sim->stat("MEMWRITES");
    QObject::connect(&rig->link(), &LinkObject::UpdateStatus, &rig->link(),
                     [&](const QString& text) {
                         if (text.startsWith("Loading "))
                             rig->link().Cancel();
                     });
    EXPECT_EQ(load(file), -1);
    EXPECT_EQ(rig->link().StatusMessage(), "Program load cancelled");
    EXPECT_EQ(sim->stat("MEMWRITES"), before);
    EXPECT_EQ(sim->command("registrations"),
              (std::vector<std::string>{"REGISTRATIONS 0x00020008"}));
}

// ---- The reads before anything is written: a reply lost after the transaction's own two
// repeats, or a refusal, ends the load with its error before a byte is written. Only exception
// 2 from a register the drive may lack gives what such a drive gets.

constexpr const char* kNamesLost =
    "Error Loading Program - Error getting system names - Modbus timeout";

struct ReadFault {
    const char* name;
    std::string fault;  // drive-sim's command before the load
    std::string status; // empty: loaded
    std::string cache;  // the name cache file left in the folder; empty: none
};

void PrintTo(const ReadFault& fault, std::ostream* out) {
    *out << fault.name;
}

class ReadFaultTest : public ProgramLoadTest, public ::testing::WithParamInterface<ReadFault> {};

TEST_P(ReadFaultTest, EndsTheLoadWithWhatHappened) {
    const ReadFault& c = GetParam();
    const fs::path file = write("demo.qlo", kProgram);
    sim->command(c.fault);
    const std::string writes = sim->stat("WRITES");
    expectLoadEnded(load(file), file, c.status);
    if (!c.status.empty()) {
        EXPECT_EQ(sim->stat("WRITES"), writes); // no pointer, memory or registration write
    }
    for (const char* name : {"7710QF21.DAT", "21.DAT"})
        EXPECT_EQ(fs::exists(folder() / name), c.cache == name) << name;
}

// "after K" skips the requests to that register before the one aimed at: the poll that starts
// the load reads 40613 twice and 40140 and 70013 (kinds 0 and 1) once each; the load then reads
// 40140, 40613, the block count (70014), the variable count (70005), each block's name (70016)
// and value (70015), each variable's name (70008) and 70013 for kinds 0 to 2.
INSTANTIATE_TEST_SUITE_P(
    Faults, ReadFaultTest,
    ::testing::Values(
        ReadFault{"VersionLost", "drop 3 at 40140 after 1",
                  "Error Loading Program - Modbus timeout", ""},
        ReadFault{"IdentityLost", "drop 3 at 40613 after 2",
                  "Error Loading Program - Modbus timeout", ""},
        ReadFault{"IdentityRefused", "exception 3 1 at 40613 after 2",
                  "Error Loading Program - Drive reports error - Illegal data value", ""},
        // A drive without the identity register keeps its names under type 0.
        ReadFault{"IdentityLacking", "exception 2 1 at 40613 after 2", "", "21.DAT"},
        ReadFault{"BlockCountLost", "drop 3 at 70014", kNamesLost, ""},
        ReadFault{"VariableCountLost", "drop 3 at 70005", kNamesLost, ""},
        ReadFault{"BlockNameLost", "drop 3 at 70016 after 2", kNamesLost, ""},
        ReadFault{"BlockValueLost", "drop 3 at 70015 after 4", kNamesLost, ""},
        ReadFault{"VariableNameLost", "drop 3 at 70008 after 10", kNamesLost, ""},
        ReadFault{"VariableNameBusy", "exception 6 3 at 70008 after 3",
                  "Error Loading Program - Drive reports error - Busy, reject message", ""},
        // One lost reply is the transaction's own to repeat; the lists are whole, so cached.
        ReadFault{"OneNameReplyLost", "drop 1 at 70016 after 3", "", "7710QF21.DAT"},
        // A drive without blocks: the load goes on, and the program's block is missing.
        ReadFault{"BlockCountLacking", "exception 2 1 at 70014",
                  "Error Loading Program - Block not found - PulseLatch", ""},
        ReadFault{"FreeMemoryLost", "drop 3 at 70013 after 2",
                  "Error Loading Program - Modbus timeout", "7710QF21.DAT"},
        ReadFault{"FreeMemoryRefused", "exception 2 1 at 70013 after 2",
                  "Error Loading Program - Drive reports error - Illegal data address",
                  "7710QF21.DAT"}),
    [](const ::testing::TestParamInfo<ReadFault>& info) { return std::string(info.param.name); });

TEST_F(ProgramLoadTest, AdapterPulledDuringTheNameFetchEndsTheLoadWithTheLineError) {
    const fs::path file = write("demo.qlo", kProgram);
    const std::string writes = sim->stat("WRITES");
    bool pulled = false;
    QObject::connect(&rig->link(), &LinkObject::UpDateProgress, &rig->link(), [&](qint16 percent) {
        if (!pulled && percent >= 30 &&
            rig->link().StatusMessage() == "Getting system names from drive") {
            pulled = true;
            sim->command("unplug");
        }
    });
    EXPECT_EQ(load(file), -1);
    ASSERT_TRUE(pulled);
    // The line's own error after error 11's text, whatever the port said of its going.
    const std::string expected = "Error Loading Program - Error getting system names - COM port "
                                 "not open - " +
                                 devicePath();
    EXPECT_EQ(rig->link().StatusMessage().substr(0, expected.size()), expected)
        << rig->link().StatusMessage();
    EXPECT_EQ(sim->stat("WRITES"), writes);
    EXPECT_FALSE(fs::exists(folder() / "7710QF21.DAT"));
    // Back again, the next load finds the drive and fetches the names whole.
    sim->command("plug");
    ASSERT_EQ(load(file), 0) << rig->link().StatusMessage();
    EXPECT_TRUE(fs::exists(folder() / "7710QF21.DAT"));
    EXPECT_EQ(sim->command("registrations"),
              (std::vector<std::string>{"REGISTRATIONS 0x00020008"}));
}

// ---- The registration: the drive adds a program for every write of it that it executes, so
// the write goes out once, and after a lost reply the program count (40152, 4 before: three
// programs) says whether the drive took it. The program's memory is written by then: a lost
// line is waited for.

struct RegistrationFault {
    const char* name;
    std::vector<std::string> before; // drive-sim's commands before the load
    std::string afterVerify;         // at the first "Loading" status after "Verifying"
    std::string atFirstError;        // at the first "Error - " status
    std::string status;              // empty: loaded
    std::string logged;              // what the log says of a lost reply; empty: nothing
    bool cancelWhenLineLost = false; // the operator presses Cancel at "Line lost"
};

void PrintTo(const RegistrationFault& fault, std::ostream* out) {
    *out << fault.name;
}

class RegistrationTest : public ProgramLoadTest,
                         public ::testing::WithParamInterface<RegistrationFault> {};

// An "unplug" is followed by "plug" 2.5 s later.
TEST_P(RegistrationTest, RegistersOnceOrFailsWithTheRefusal) {
    const RegistrationFault& c = GetParam();
    const fs::path file = write("demo.qlo", kProgram);
    verifyAfterWrite();
    for (const std::string& command : c.before)
        sim->command(command);
    const auto send = [&](const std::string& command) {
        if (command.empty())
            return;
        sim->command(command);
        if (command == "unplug")
            QTimer::singleShot(2500, &rig->link(), [&] { sim->command("plug"); });
    };
    bool verifying = false;
    bool afterVerifySent = false;
    bool errorSent = false;
    QObject::connect(&rig->link(), &LinkObject::UpdateStatus, &rig->link(),
                     [&](const QString& text) {
                         verifying = verifying || text == "Verifying";
                         if (verifying && !afterVerifySent && text.startsWith("Loading ")) {
                             afterVerifySent = true;
                             send(c.afterVerify);
                         }
                         if (!errorSent && text.startsWith("Error - ")) {
                             errorSent = true;
                             send(c.atFirstError);
                         }
                         if (c.cancelWhenLineLost && text == "Line lost - waiting for the drive")
                             rig->link().Cancel();
                     });
    expectLoadEnded(load(file), file, c.status);
    ASSERT_TRUE(afterVerifySent);
    const bool pulled = c.afterVerify == "unplug" || c.atFirstError == "unplug";
    EXPECT_EQ(spiedTexts(*status).contains("Line lost - waiting for the drive"), pulled);
    const std::string log = rig->logText();
    if (c.logged.empty()) {
        EXPECT_EQ(log.find("Registration reply lost"), std::string::npos) << log;
    } else {
        EXPECT_NE(log.find("Registration reply lost - " + c.logged), std::string::npos) << log;
    }
}

// The name fetch reads 70005 once (the variable count): "after 1" aims at the registration.
// The poll that starts the load reads 40152 once.
INSTANTIATE_TEST_SUITE_P(
    Faults, RegistrationTest,
    ::testing::Values(
        RegistrationFault{"OneLostReply",
                          {"drop 1 at 70005 after 1"},
                          "",
                          "",
                          "",
                          "the program count went from 4 to 5: registered"},
        RegistrationFault{"ThreeLostReplies",
                          {"drop 3 at 70005 after 1"},
                          "",
                          "",
                          "",
                          "the program count went from 4 to 5: registered"},
        // The write never reaches the drive while it is silent: the count is unchanged.
        RegistrationFault{"WriteNotExecuted",
                          {},
                          "silent after 1",
                          "silent off",
                          "",
                          "the program count is unchanged at 4: written again"},
        RegistrationFault{"CountReadLost", {"drop 3 at 40152 after 1"}, "", "", "", ""},
        // The count read after the lost reply loses its own three, and is asked again.
        RegistrationFault{"ReplyAndCountReadLost",
                          {"drop 1 at 70005 after 1", "drop 3 at 40152 after 2"},
                          "",
                          "",
                          "",
                          "the program count went from 4 to 5: registered"},
        RegistrationFault{"Busy", {"exception 6 2 at 70005 after 1"}, "", "", "", ""},
        RegistrationFault{"AdapterPulledBeforeTheWrite", {}, "unplug", "", "", ""},
        RegistrationFault{"ReplyLostThenAdapterPulled",
                          {"drop 1 at 70005 after 1"},
                          "",
                          "unplug",
                          "",
                          "the program count went from 4 to 5: registered"},
        // The registration's fate unknown while the line is down: the operator may give up.
        RegistrationFault{
            "AdapterPulledAndCancelled", {}, "unplug", "", "Program load cancelled", "", true},
        RegistrationFault{"Refused",
                          {"exception 3 1 at 70005 after 1"},
                          "",
                          "",
                          "Error Loading Program - Drive reports error - Illegal data value",
                          ""},
        // The drive that takes programs has the register: exception 2 is a refusal too.
        RegistrationFault{"RefusedAsUnknown",
                          {"exception 2 1 at 70005 after 1"},
                          "",
                          "",
                          "Error Loading Program - Drive reports error - Illegal data address",
                          ""}),
    [](const ::testing::TestParamInfo<RegistrationFault>& info) {
        return std::string(info.param.name);
    });

// Files no compiler writes: each load ends, with a clear error or with exact memory.
// Files no compiler writes: each case a test of its own, so that they may run side by side.
struct HostileFile {
    const char* name;
    std::string (*text)();
    std::string status; // empty: loaded; "?": loaded or refused, as long as it ends
    // Memory that must hold these bytes afterwards ("MEM ..." as drive-sim prints it).
    std::vector<std::pair<std::uint32_t, std::string>> memory;
};

constexpr int kChain = 2000;

std::string HugeLine() {
    std::string huge = "SECTION main SIZE 4 CODE\nWORD 4660\n";
    huge.append(100'000'000, 'x');
    huge += "\nWORD 22136\nENDSECTION\n";
    return huge;
}

std::string ManySections() {
    std::string many;
    for (int i = 0; i < 40000; ++i)
        many += "SECTION s" + std::to_string(i) + " SIZE 2 CODE\nBYTE 1\nENDSECTION\n";
    return many;
}

// Each section holds the address of the next; the last points back to the first.
std::string AddressChain() {
    std::string chain;
    for (int i = 0; i < kChain; ++i)
        chain += "SECTION c" + std::to_string(i) + " SIZE 4 CODE\nADDR c" +
                 std::to_string((i + 1) % kChain) + "\nENDSECTION\n";
    return chain;
}

std::string BinaryBytes() {
    std::string binary = "SECTION main SIZE 4 CODE\n";
    std::uint32_t seed = 12345;
    for (int i = 0; i < 200000; ++i) {
        seed = seed * 1103515245 + 12345;
        binary.push_back(static_cast<char>(seed >> 24));
    }
    return binary;
}

void PrintTo(const HostileFile& file, std::ostream* out) {
    *out << file.name;
}

class HostileProgramTest : public ProgramLoadTest,
                           public ::testing::WithParamInterface<HostileFile> {};

TEST_P(HostileProgramTest, EndsCleanly) {
    const HostileFile& c = GetParam();
    const fs::path file = write("hostile.qlo", c.text());
    const std::int32_t result = load(file);
    const std::string& said = rig->link().StatusMessage();
    if (c.status == "?") {
        EXPECT_TRUE(said == file.string() + " loaded" ||
                    said.rfind("Error Loading Program - ", 0) == 0)
            << said;
    } else if (c.status.empty()) {
        EXPECT_EQ(result, 0) << said;
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(said, c.status);
    }
    for (const auto& [address, bytes] : c.memory)
        EXPECT_EQ(memory(address, 4), bytes) << std::hex << address;
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileProgramTest,
    ::testing::Values(HostileFile{"HugeLine", HugeLine, "", {{0x20000, "MEM 34 12 78 56"}}},
                      HostileFile{
                          "ManySections", ManySections, "Error Loading Program - Overflow", {}},
                      // The chain's first link points to c1, its last back to c0.
                      HostileFile{"AddressChain",
                                  AddressChain,
                                  "",
                                  {{0x20000, "MEM 04 00 02 00"},
                                   {0x20000 + 4 * (kChain - 1), "MEM 00 00 02 00"}}},
                      HostileFile{"BinaryBytes", BinaryBytes, "?", {}}),
    [](const ::testing::TestParamInfo<HostileFile>& info) { return std::string(info.param.name); });

} // namespace
