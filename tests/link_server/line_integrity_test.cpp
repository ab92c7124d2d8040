// What the link reports as written is what the drive holds, on a line that misbehaves: a
// drive that refuses one block, replies lost while the operator presses Cancel, and the
// adapter pulled out and put back. An in-process link object against drive-sim on a real
// pseudo-terminal, reached through the name drive-sim keeps pointing at its device; every
// verdict comes from drive-sim's own memory and counters.
#include "drive_sim_process.h"
#include "each_line.h"
#include "hex_record.h"
#include "line_rig.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace linktest;
using vortan::LinkObject;
using vortan::ToText;
namespace fs = std::filesystem;

namespace {

constexpr int kOperationTimeoutMs = 600000;
constexpr const char* kSent = " sent";
constexpr const char* kSentAndVerified = " sent and verified";
constexpr const char* kIncomplete =
    "Send system code cancelled - the drive's system code is incomplete; send it again";

// A program of one START section of n words, i * step each, and the bytes it puts in memory.
std::pair<std::string, Bytes> wordProgram(int n, int step) {
    std::string program = "SECTION main SIZE " + std::to_string(2 * n) + " CODE START\n";
    Bytes bytes;
    for (int i = 0; i < n; ++i) {
        program += "WORD " + std::to_string(i * step) + "\n";
        bytes.push_back(static_cast<std::uint8_t>(i * step));
        bytes.push_back(static_cast<std::uint8_t>((i * step) >> 8));
    }
    return {program + "ENDSECTION\n", bytes};
}

class LineIntegrityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void start(std::vector<std::string> args = {}, LinkOptionsHook hook = {}) {
        args.insert(args.end(), {"--erase-time", "0", "--link", devicePath()});
        sim = std::make_unique<testsupport::DriveSimProcess>(std::move(args));
        rig = std::make_unique<LinkRig>(devicePath(), std::move(hook));
        rig->connect();
        status = std::make_unique<QSignalSpy>(&link(), &LinkObject::UpdateStatus);
    }

    std::string devicePath() const { return names.filePath("com1").toStdString(); }
    LinkObject& link() { return rig->link(); }
    fs::path folder() const { return rig->folder().path().toStdString(); }

    std::int32_t run(const std::function<bool(LinkObject&)>& operation) {
        return runOperation(link(), operation, kOperationTimeoutMs);
    }

    // A system code file of `size` bytes of data from address 0, and its image.
    std::string writeSystemCode(std::uint32_t size) {
        std::string text = ";2.1,1.0,3.0 Prime Software V2.1 15 Dec 2026\r\n";
        image.clear();
        for (std::uint32_t at = 0; at < size; at += 32) {
            const Bytes data = pattern(32, static_cast<std::uint8_t>(at >> 5));
            image.insert(image.end(), data.begin(), data.end());
            text += vortan::FormatHexRecord(0, at, data) + "\r\n";
        }
        text += ":00000001FF\r\n";
        const fs::path file = folder() / "7710QF21.HEX";
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }

    std::int32_t sendSystemCode(const std::string& file) {
        return run([&](LinkObject& l) { return l.SendSystemCode(file); });
    }

    Bytes driveMemory(std::uint32_t first, std::uint32_t size) { return sim->memory(first, size); }

    // Writes a program of n words into the test's folder; returns its path and its bytes.
    std::pair<std::string, Bytes> writeProgram(int n, int step) {
        auto program = wordProgram(n, step);
        const fs::path file = folder() / "prog.qlo";
        std::ofstream(file, std::ios::binary) << program.first;
        return {file.string(), std::move(program.second)};
    }

    // Runs the poll timer as the link does when it is idle, until the drive information
    // satisfies `found`.
    bool pollUntil(const std::function<bool(const QString&, const QString&)>& found) {
        bool seen = false;
        const auto connection = QObject::connect(&link(), &LinkObject::UpdateDriveInfo, &link(),
                                                 [&](const QString& type, const QString& memory) {
                                                     seen = seen || found(type, memory);
                                                 });
        auto* timer = link().findChild<QTimer*>("pollTimer");
        timer->start();
        const bool ok = waitUntil([&] { return seen; }, kOperationTimeoutMs);
        timer->stop();
        QObject::disconnect(connection);
        return ok;
    }

    QTemporaryDir names;
    Bytes image;
    std::unique_ptr<testsupport::DriveSimProcess> sim;
    std::unique_ptr<LinkRig> rig;
    std::unique_ptr<QSignalSpy> status;
};

// ---- A drive that refuses a block

class LineIntegrityOnEachLineTest : public LineIntegrityTest,
                                    public ::testing::WithParamInterface<Line> {};

TEST_P(LineIntegrityOnEachLineTest, BlocksTheDriveRefusedAreWrittenAgainUntilTheFlashIsExact) {
    start(onLine(GetParam()));
    const std::string file = writeSystemCode(0x4000);
    // "Slave device failure" and a busy drive: neither wrote the block.
    sim->command("exception 4 1 at 70002 after 5");
    sim->command("exception 6 2 at 70002 after 20");
    EXPECT_EQ(sendSystemCode(file), 0) << link().StatusMessage();
    EXPECT_EQ(link().StatusMessage(), file + kSent);
    EXPECT_EQ(driveMemory(0, 0x4000), image);
    EXPECT_NE(rig->logText().find("Drive reports error - Exception code 4"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineIntegrityOnEachLineTest, kEachLine, lineName);

TEST_F(LineIntegrityTest, ProgramBlockTheDriveRefusedIsWrittenAgain) {
    start();
    const auto program = writeProgram(100, 257);
    const std::string& file = program.first;
    const Bytes& expected = program.second;
    sim->command("exception 4 1 at 70002 after 2");
    EXPECT_EQ(run([&](LinkObject& l) { return l.SendQuilloProg(file); }), 0)
        << link().StatusMessage();
    EXPECT_EQ(driveMemory(0x1000, 200), expected);
    EXPECT_EQ(sim->command("registrations").at(0), "REGISTRATIONS 0x00001000");
}

// ---- Verify after write

TEST_F(LineIntegrityTest, VerifyCatchesAByteTheDriveKeptWrongThatNoReplyShows) {
    start();
    const std::string file = writeSystemCode(0x2000);
    // The fourth block (from 3 × 240 on) is acknowledged, but its first byte is kept wrong.
    sim->command("wrongbyte at 70002 after 3");
    EXPECT_EQ(sendSystemCode(file), 0) << "without verify, nothing notices";
    EXPECT_EQ(driveMemory(720, 1).at(0), image[720] ^ 0xFF);

    sim->command("wrongbyte at 70002 after 3");
    link().SetVerifyAfterWrite(true);
    EXPECT_EQ(sendSystemCode(file), -1);
    char expected[96];
    std::snprintf(expected, sizeof expected,
                  "Error sending system code - Verify failed at 0x002D0: wrote %02X, drive "
                  "holds %02X",
                  image[720], image[720] ^ 0xFF);
    EXPECT_EQ(link().StatusMessage(), expected);
    EXPECT_NE(rig->logText().find("Verify: 1 bytes differ from the file"), std::string::npos);
    // The read-back ran at the download speed; drive and PC are back at 9600.
    EXPECT_EQ(sim->stat("BAUD"), "9600");
    EXPECT_EQ(ToText(link().Channel().Settings()), "9600,e,8,1");

    EXPECT_EQ(sendSystemCode(file), 0) << link().StatusMessage();
    EXPECT_EQ(link().StatusMessage(), file + kSentAndVerified);
    EXPECT_TRUE(spiedTexts(*status).contains("Verifying"));
    EXPECT_EQ(driveMemory(0, 0x2000), image);
}

TEST_F(LineIntegrityTest, CancelWhileVerifyingKeepsTheSentCodeAndSaysSo) {
    start();
    const std::string file = writeSystemCode(0x4000);
    link().SetVerifyAfterWrite(true);
    bool verifying = false;
    QObject::connect(&link(), &LinkObject::UpdateStatus, &link(),
                     [&](const QString& text) { verifying = verifying || text == "Verifying"; });
    QObject::connect(&link(), &LinkObject::UpDateProgress, &link(), [&](qint16 percent) {
        if (verifying && percent >= 20)
            link().Cancel();
    });
    EXPECT_EQ(sendSystemCode(file), -1);
    EXPECT_EQ(link().StatusMessage(), file + " sent - verify cancelled");
    EXPECT_EQ(driveMemory(0, 0x4000), image);
    EXPECT_EQ(sim->stat("BAUD"), "9600");
}

// The drive powers on at 19200 but is moved to 9600 before the download; after the download it
// restarts at 19200, where the PC at 9600 never hears it. The verify's wait for it (10 s in the
// product) is shortened.
TEST_F(LineIntegrityTest, DriveThatNeverAnswersAfterTheDownloadLeavesTheCodeNotVerified) {
    start({"--baud", "19200"},
          [](vortan::LinkOptions& options) { options.timings.restartSeconds = 1; });
    sim->command("set 40031 2");
    const std::string file = writeSystemCode(0x1000);
    link().SetVerifyAfterWrite(true);
    EXPECT_EQ(sendSystemCode(file), -1);
    EXPECT_NE(link().StatusMessage().find("Drive not answering after the download - not verified"),
              std::string::npos)
        << link().StatusMessage();
    EXPECT_EQ(sim->stat("BAUD"), "19200") << "the drive restarted";
    EXPECT_EQ(driveMemory(0, 0x1000), image) << "the code itself was sent whole";
    EXPECT_EQ(sim->stat("EARLY"), "0");
}

TEST_F(LineIntegrityTest, ProgramThatVerifyFindsDamagedIsNeverRegistered) {
    start();
    const auto program = writeProgram(100, 257);
    const std::string& file = program.first;
    const Bytes& expected = program.second;
    link().SetVerifyAfterWrite(true);
    sim->command("wrongbyte at 70002 after 2"); // the third block, from 0x1040 on
    EXPECT_EQ(run([&](LinkObject& l) { return l.SendQuilloProg(file); }), -1);
    char text[96];
    std::snprintf(text, sizeof text,
                  "Error Loading Program - Verify failed at 0x01040: wrote %02X, drive holds %02X",
                  expected[64], expected[64] ^ 0xFF);
    EXPECT_EQ(link().StatusMessage(), text);
    EXPECT_EQ(sim->command("registrations").at(0), "REGISTRATIONS");

    EXPECT_EQ(run([&](LinkObject& l) { return l.SendQuilloProg(file); }), 0)
        << link().StatusMessage();
    EXPECT_TRUE(spiedTexts(*status).contains("Verifying"));
    EXPECT_EQ(driveMemory(0x1000, 200), expected);
    EXPECT_EQ(sim->command("registrations").at(0), "REGISTRATIONS 0x00001000");
}

// ---- Cancel while the flash is written

TEST_F(LineIntegrityTest, CancelDuringALostReplyDoesNotStopTheFlashHalfWritten) {
    start();
    const std::string file = writeSystemCode(0x2000);
    // The same block's reply lost three times; the operator presses Cancel at the first loss.
    sim->command("drop 3 at 70002 after 4");
    const auto cancelOnce =
        QObject::connect(&link(), &LinkObject::UpdateStatus, &link(), [this](const QString& text) {
            if (text.startsWith("Error - "))
                link().Cancel();
        });
    EXPECT_EQ(sendSystemCode(file), 0) << link().StatusMessage();
    QObject::disconnect(cancelOnce);
    EXPECT_TRUE(spiedTexts(*status).contains("Do not cancel - unrecoverable operation"));
    EXPECT_EQ(driveMemory(0, 0x2000), image);
}

// ---- The adapter pulled out

TEST_F(LineIntegrityTest, AdapterPulledMidDownloadIsWaitedForAndTheFlashIsExact) {
    start();
    const std::string file = writeSystemCode(0x10000);
    double pulledAt = 0;
    std::uint64_t opensBefore = 0;
    bool pulled = false;
    QObject::connect(&link(), &LinkObject::UpDateProgress, &link(), [&](qint16 percent) {
        if (percent < 30 || pulled)
            return;
        pulled = true;
        pulledAt = link().Clock().Now();
        opensBefore = link().Channel().openAttempts();
        sim->command("unplug");
        QTimer::singleShot(3000, &link(), [&] { sim->command("plug"); });
    });
    EXPECT_EQ(sendSystemCode(file), 0) << link().StatusMessage();
    ASSERT_TRUE(pulled);
    EXPECT_EQ(driveMemory(0, 0x10000), image);
    EXPECT_EQ(spiedTexts(*status).count("Line lost - waiting for the drive"), 1);
    // About one attempt a second of the line's clock, never a spin; the end of the download
    // reopens the port once more.
    const double seconds = link().Clock().Now() - pulledAt;
    const std::uint64_t opens = link().Channel().openAttempts() - opensBefore;
    EXPECT_GE(opens, 2U);
    EXPECT_LE(static_cast<double>(opens), seconds + 3) << seconds << " s";
}

TEST_F(LineIntegrityTest, ProgramLoadGoesOnWhenThePulledAdapterIsBack) {
    start();
    const auto program = writeProgram(1000, 131);
    const std::string& file = program.first;
    const Bytes& expected = program.second;
    bool pulled = false;
    QObject::connect(&link(), &LinkObject::UpDateProgress, &link(), [&](qint16 percent) {
        if (percent < 40 || pulled)
            return;
        pulled = true;
        sim->command("unplug");
        QTimer::singleShot(500, &link(), [&] { sim->command("plug"); });
    });
    EXPECT_EQ(run([&](LinkObject& l) { return l.SendQuilloProg(file); }), 0)
        << link().StatusMessage();
    ASSERT_TRUE(pulled);
    EXPECT_EQ(driveMemory(0x1000, 2000), expected);
    EXPECT_EQ(sim->command("registrations").at(0), "REGISTRATIONS 0x00001000");
}

TEST_F(LineIntegrityTest, ReadBackGoesOnWhenThePulledAdapterIsBackAndGivesTheSameFile) {
    // A few KiB in each range; the lost port is looked for again every 0.1 s instead of every
    // second.
    start({"--free", "0x30000:0x3F7FF", "--system-end", "0x7FF:0"},
          [](vortan::LinkOptions& options) { options.timings.reopenInterval = 0.1; });
    sim->command("poke 0 0102030405060708");
    sim->command("poke 0x10000 00080100"); // the system code ends below 0x10800
    sim->command("poke 0x3F900 AABBCC");
    const fs::path file = folder() / "7710QF21.HEX";
    const auto readBack = [&] {
        EXPECT_EQ(run([](LinkObject& l) { return l.GetSystemCode(); }), 0)
            << link().StatusMessage();
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string reference = readBack();
    bool pulled = false;
    QObject::connect(&link(), &LinkObject::UpDateProgress, &link(), [&](qint16 percent) {
        if (percent < 30 || pulled)
            return;
        pulled = true;
        sim->command("unplug");
        QTimer::singleShot(500, &link(), [&] { sim->command("plug"); });
    });
    EXPECT_EQ(readBack(), reference);
    EXPECT_TRUE(pulled);
    EXPECT_TRUE(spiedTexts(*status).contains("Line lost - waiting for the drive"));
}

TEST_F(LineIntegrityTest, PulledAndCancelledSaysTheCodeIsIncompleteAndTheDriveIsFoundAgain) {
    start();
    const std::string file = writeSystemCode(0x10000);
    bool pulled = false;
    QObject::connect(&link(), &LinkObject::UpDateProgress, &link(), [&](qint16 percent) {
        if (percent >= 30 && !pulled) {
            pulled = true;
            sim->command("unplug");
        }
    });
    QObject::connect(&link(), &LinkObject::UpdateStatus, &link(), [&](const QString& text) {
        if (text == "Line lost - waiting for the drive")
            link().Cancel();
    });
    EXPECT_EQ(sendSystemCode(file), -1);
    EXPECT_EQ(link().StatusMessage(), kIncomplete);
    // The drive kept the download speed while it was away.
    EXPECT_EQ(sim->stat("BAUD"), "56000");

    sim->command("plug");
    const std::string writesBefore = sim->stat("WRITES");
    EXPECT_TRUE(pollUntil(
        [](const QString& type, const QString&) { return type.startsWith("Halvec Prime "); }));
    EXPECT_EQ(sim->stat("BAUD"), "9600");
    EXPECT_EQ(ToText(link().Channel().Settings()), "9600,e,8,1");
    EXPECT_EQ(std::stoi(sim->stat("WRITES")), std::stoi(writesBefore) + 1); // the speed only
    EXPECT_NE(rig->logText().find("Drive left at 56000 bit/s set back to 9600"), std::string::npos);
}

// A drive at another documented speed than the operator's (left at the download speed by some
// other tool, or back at its power-on speed) is shown, not changed.
TEST_F(LineIntegrityTest, DriveAnsweringOnlyAtAnotherSpeedIsReportedAndLeftAlone) {
    struct Case {
        const char* driveSpeed;
        std::int32_t operatorSpeed;
    };
    for (const Case c : {Case{"56000", 9600}, Case{"9600", 56000}}) {
        SCOPED_TRACE(c.driveSpeed);
        // The polls' interval is not what this is about.
        start({"--baud", c.driveSpeed},
              [](vortan::LinkOptions& o) { o.drivePoll = std::chrono::milliseconds(250); });
        rig->connect(1, c.operatorSpeed);
        const QString answers = QString("Drive answers at %1 bit/s").arg(c.driveSpeed);
        EXPECT_TRUE(pollUntil([&](const QString& type, const QString& memory) {
            return type == "Halvec Prime" && memory == answers;
        }));
        EXPECT_EQ(sim->stat("WRITES"), "0");
        EXPECT_EQ(sim->stat("BAUD"), c.driveSpeed);
        EXPECT_EQ(link().Channel().BaudRate(), c.operatorSpeed);
        rig.reset();
        sim.reset();
    }
}

} // namespace
