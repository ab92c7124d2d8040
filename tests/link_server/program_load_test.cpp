// Program loading by an in-process link object against drive-sim with its demo name list: the
// bytes that reach drive memory, the registration, refusals that leave the drive untouched and
// the name cache.
#include "drive_sim_process.h"
#include "each_line.h"
#include "line_rig.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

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
        sim = std::make_unique<testsupport::DriveSimProcess>(onLine(
            line, {"--names", names, "--free", "0x20000:0x2FFFF", "--ram", "0x8000:0x87FF"}));
        rig = std::make_unique<LinkRig>(sim->ptyPath());
        rig->connect();
        status = std::make_unique<QSignalSpy>(&rig->link(), &LinkObject::UpdateStatus);
    }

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

    Line line = Line::Plain; // the drive's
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
        {"SECTION main CODE\nBYTE 1\n", "Error Loading Program - Invalid QLO file"},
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
