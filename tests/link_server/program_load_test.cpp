// Program loading by an in-process link object against drive-sim with its demo name list: the
// bytes that reach drive memory, the registration, refusals that leave the drive untouched and
// the name cache.
#include "drive_sim_process.h"
#include "line_rig.h"

#include <QLocale>
#include <QSignalSpy>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace linktest;
using vortan::clsVortanLink;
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
        sim = std::make_unique<testsupport::DriveSimProcess>(std::vector<std::string>{
            "--names", TESMARK_SOURCE_DIR "/drive_sim/names/demo-names.txt", "--free",
            "0x20000:0x2FFFF", "--ram", "0x8000:0x87FF"});
        rig = std::make_unique<LinkRig>(sim->ptyPath());
        rig->connect();
        status = std::make_unique<QSignalSpy>(&rig->link(), &clsVortanLink::UpdateStatus);
    }

    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = fs::path(rig->folder().path().toStdString()) / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::int32_t load(const fs::path& file, bool purge = false) {
        QSignalSpy ends(&rig->link(), &clsVortanLink::EndProcess);
        if (!rig->link().SendQuilloProg(file.string(), purge))
            throw std::runtime_error("load refused");
        if (!ends.wait(kOperationTimeoutMs))
            throw std::runtime_error("load did not end");
        return rig->link().Status();
    }

    std::string memory(std::uint32_t address, std::uint32_t size) {
        return sim->command("mem " + std::to_string(address) + " " + std::to_string(size)).at(0);
    }

    std::unique_ptr<testsupport::DriveSimProcess> sim;
    std::unique_ptr<LinkRig> rig;
    std::unique_ptr<QSignalSpy> status;
};

TEST_F(ProgramLoadTest, SectionsReachTheirAddressesAndTheProgramIsRegistered) {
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
    EXPECT_TRUE(fs::exists(fs::path(rig->folder().path().toStdString()) / "7710QF21.DAT"));
    EXPECT_FALSE(rig->link().Line().LogFrames);
}

TEST_F(ProgramLoadTest, RefusalsComeBeforeAnyByteIsSent) {
    struct Case {
        std::string text;
        std::string status;
    };
    const std::vector<Case> cases{
        {"", "Error Loading Program - File not found"},
        {"SECTION main CODE\nBYTE 1\n", "Error Loading Program - Invalid QLO file"},
        {"SECTION main SIZE 2\nVARID system.Nope\n",
         "Error Loading Program - Variable not found - system.Nope"},
        {"SECTION main SIZE 2\nVARID system.\n",
         "Error Loading Program - Invalid System Variable Name - system."},
        {"SECTION main SIZE 4\nFUNCID Nope\n", "Error Loading Program - Block not found - Nope"},
        {"SECTION main SIZE 65538\n", "Error Loading Program - Unable to fit program into FLASH"},
        {"SECTION main SIZE 2\nADDR mian\n", "Error Loading Program - Section not found - mian"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const fs::path file = c.text.empty()
                                  ? fs::path(rig->folder().path().toStdString()) / "none.qlo"
                                  : write("bad.qlo", c.text);
        EXPECT_EQ(load(file), -1);
        EXPECT_EQ(rig->link().StatusMessage(), c.status);
        EXPECT_EQ(sim->command("registrations"), (std::vector<std::string>{"REGISTRATIONS"}));
    }
    // The section-not-found case is found while sending, the others before any write.
    EXPECT_EQ(sim->stat("MEMWRITES"), "0");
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
    QObject::connect(&rig->link(), &clsVortanLink::UpDateProgress, &rig->link(),
                     [&](qint16 percent) {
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

} // namespace
