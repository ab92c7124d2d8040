// Register and drive memory access over the real line: the decoding through ReadRegisters,
// the exact frames of the writes, and the block behaviour of the memory writes.
#include "drive_sim_process.h"
#include "line_rig.h"
#include "link_error.h"
#include "pty_pair.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <numeric>

using namespace linktest;
using vortan::ServerError;
namespace err = vortan::err;

namespace {

Bytes dataOf(const Bytes& request) {
    return Bytes(request.begin() + 7, request.end() - 2);
}
int registerOf(const Bytes& r) {
    return 40001 + (r[2] << 8 | r[3]);
}
int countOf(const Bytes& r) {
    return r[4] << 8 | r[5];
}

class RegisterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        rig = std::make_unique<LinkRig>(pty.slavePath());
        drive = std::make_unique<ScriptedDrive>(pty.masterFd(), answerAll);
        rig->connect();
        rig->link().Registers().BlockSize = 240;
        rig->link().Registers().ResetDriveMemory();
    }
    vortan::RegisterAccess& registers() { return rig->link().Registers(); }

    testsupport::PtyPair pty;
    std::unique_ptr<LinkRig> rig;
    std::unique_ptr<ScriptedDrive> drive;
};

TEST_F(RegisterTest, WritesGoHighByteFirstAndOddByteCountsAreRefused) {
    const std::int32_t values[] = {1, 0x2345, -1};
    registers().WriteRegisters(70001, values);
    ASSERT_EQ(drive->requests().size(), 1U);
    EXPECT_EQ(registerOf(drive->requests()[0]), 70001);
    EXPECT_EQ(dataOf(drive->requests()[0]), (Bytes{0x00, 0x01, 0x23, 0x45, 0xFF, 0xFF}));

    registers().WriteRegisterBytes(40100, Bytes{0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(countOf(drive->requests()[1]), 2);
    EXPECT_EQ(dataOf(drive->requests()[1]), (Bytes{0x11, 0x22, 0x33, 0x44}));

    try {
        registers().WriteRegisterBytes(40100, Bytes{1, 2, 3});
        ADD_FAILURE() << "an odd byte count was sent";
    } catch (const ServerError& e) {
        EXPECT_EQ(e.number(), vortan::kLinkErrorBase + err::OddLength);
    }
    EXPECT_EQ(drive->requests().size(), 2U);
}

TEST_F(RegisterTest, FiveHundredBytesGoOutAsTwoBlocksAndTheRestOnFlush) {
    Bytes data(500);
    std::iota(data.begin(), data.end(), std::uint8_t{0});
    EXPECT_EQ(registers().WriteDriveMemory(0x10000, {}), 0x10000);
    EXPECT_EQ(registers().WriteDriveMemory(0x10000, data), 0x101F4);
    const auto& sent = drive->requests();
    ASSERT_EQ(sent.size(), 3U);
    EXPECT_EQ(registerOf(sent[0]), 70001);
    EXPECT_EQ(dataOf(sent[0]), (Bytes{0x00, 0x01, 0x00, 0x00})); // page 1, offset 0
    for (int block = 0; block < 2; ++block) {
        EXPECT_EQ(registerOf(sent[1 + block]), 70002);
        EXPECT_EQ(countOf(sent[1 + block]), 120);
        EXPECT_EQ(dataOf(sent[1 + block]),
                  Bytes(data.begin() + 240 * block, data.begin() + 240 * (block + 1)));
    }
    EXPECT_EQ(registers().PendingBytes.size(), 20U);

    EXPECT_EQ(registers().FlushDriveMemory(), 0x101F4);
    ASSERT_EQ(sent.size(), 4U);
    EXPECT_EQ(countOf(sent[3]), 10);
    EXPECT_EQ(dataOf(sent[3]), Bytes(data.begin() + 480, data.end()));
}

TEST_F(RegisterTest, OddRestIsPaddedAndANewRunFlushesTheOldOne) {
    const Bytes seven{1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(registers().WriteDriveMemory(0x2000, seven), 0x2007);
    EXPECT_TRUE(drive->requests().empty());
    // A run elsewhere: the seven bytes go out first, padded, then the new run's pointer.
    EXPECT_EQ(registers().WriteDriveMemory(0x3000, {}), 0x3000);
    const auto& sent = drive->requests();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(dataOf(sent[0]), (Bytes{0x00, 0x00, 0x20, 0x00}));
    EXPECT_EQ(dataOf(sent[1]), (Bytes{1, 2, 3, 4, 5, 6, 7, 0xFF}));
    EXPECT_EQ(registers().WriteDriveMemory(0x3000, Bytes(240, 0xAA)), 0x30F0);
    ASSERT_EQ(sent.size(), 4U);
    EXPECT_EQ(dataOf(sent[2]), (Bytes{0x00, 0x00, 0x30, 0x00}));
    // And a flush of the padded run moved the address on by eight.
    EXPECT_EQ(registers().WriteDriveMemory(0x2008, {}), 0x2008);
}

TEST_F(RegisterTest, FailedBlockRewritesThePointerAndShowsATemporaryError) {
    rig->link().ReportStatus("Sending", false);
    QSignalSpy status(&rig->link(), &vortan::LinkObject::UpdateStatus);
    // The block goes unanswered once; a block write has no repeats of its own.
    drive->setResponder([](const Bytes& request, std::size_t index) -> std::optional<Bytes> {
        if (index == 1)
            return std::nullopt;
        return answerAll(request, index);
    });
    EXPECT_EQ(registers().WriteDriveMemory(0x100, Bytes(240, 0x5A)), 0x1F0);
    const auto& sent = drive->requests();
    ASSERT_EQ(sent.size(), 4U);
    EXPECT_EQ(registerOf(sent[0]), 70001);
    EXPECT_EQ(registerOf(sent[1]), 70002);
    EXPECT_EQ(registerOf(sent[2]), 70001);
    EXPECT_EQ(dataOf(sent[2]), (Bytes{0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(sent[3], sent[1]);
    ASSERT_EQ(status.count(), 2);
    EXPECT_EQ(status[0][0].toString(), "Error - Modbus timeout");
    EXPECT_EQ(status[1][0].toString(), "Sending");
    EXPECT_EQ(rig->link().StatusMessage(), "Sending");
}

// A block size that is not a positive even number would send empty or broken blocks for
// ever: the write is refused before anything goes out.
TEST_F(RegisterTest, BlockSizeThatCannotWorkIsRefused) {
    for (const std::int16_t size : {0, -2, 31}) {
        registers().BlockSize = size;
        const Bytes data(40, 0x5A);
        const std::function<void()> writes[] = {
            [&] { registers().WriteDriveMemory(0x100, data); },
            [&] { registers().AppendDriveMemory(data); },
        };
        for (const auto& write : writes) {
            try {
                write();
                ADD_FAILURE() << "block size " << size << " was used";
            } catch (const vortan::PlatformError& e) {
                EXPECT_EQ(e.number(), vortan::platform::InvalidArgument) << size;
            }
        }
        registers().ResetDriveMemory(); // a reset needs no block size
    }
    QElapsedTimer settle;
    settle.start();
    waitUntil([&] { return settle.elapsed() > 200; });
    EXPECT_TRUE(drive->requests().empty());
}

// Flush and reset have calls of their own: a negative address is a caller's mistake and
// must not pass for "where the run stands".
TEST_F(RegisterTest, ANegativeAddressIsRefusedAndNothingGoesOut) {
    for (const std::int32_t address : {-1, -2}) {
        EXPECT_EQ(errorNumber([&] { registers().WriteDriveMemory(address, Bytes(240, 0x5A)); }),
                  vortan::platform::InvalidArgument)
            << address;
    }
    EXPECT_TRUE(registers().PendingBytes.empty());
    EXPECT_TRUE(drive->requests().empty());
}

TEST_F(RegisterTest, CancelEndsAnEndlessRetry) {
    drive->setResponder([](const Bytes&, std::size_t) { return std::nullopt; });
    // The cancel arrives as a client call would: as an event served during a reply wait.
    QTimer::singleShot(1000, &rig->link(), [this] { rig->link().Cancel(); });
    try {
        registers().WriteDriveMemory(0x100, Bytes(240, 0x5A));
        ADD_FAILURE() << "the write returned";
    } catch (const ServerError& e) {
        EXPECT_EQ(e.number(), vortan::kLinkErrorBase + err::Cancelled);
    }
    EXPECT_GE(drive->requests().size(), 2U);
}

TEST_F(RegisterTest, ABlockRefusedAtOnceIsNotRepeatedAtFullSpeed) {
    // Every block is answered at once with "busy"; the pointer writes succeed.
    drive->setResponder([](const Bytes& request, std::size_t index) -> std::optional<Bytes> {
        if (registerOf(request) == 70002)
            return withCrc({request[0], 0x90, 6});
        return answerAll(request, index);
    });
    QTimer::singleShot(1000, &rig->link(), [this] { rig->link().Cancel(); });
    EXPECT_EQ(errorNumber([&] { registers().WriteDriveMemory(0x100, Bytes(240, 0x5A)); }),
              linkError(err::Cancelled));
    // About one block per reply time-out; unpaused, a second brings hundreds.
    std::size_t blocks = 0;
    for (const Bytes& r : drive->requests())
        blocks += registerOf(r) == 70002 ? 1 : 0;
    EXPECT_GE(blocks, 1U);
    EXPECT_LE(blocks, 10U);
}

// Against the virtual drive: values decoded by register, and memory that really holds the
// bytes after a block was lost once.
class DriveRegisterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        rig = std::make_unique<LinkRig>(sim.ptyPath());
        rig->connect();
    }
    testsupport::DriveSimProcess sim;
    std::unique_ptr<LinkRig> rig;
};

TEST_F(DriveRegisterTest, ReadRegistersDecodesByRegister) {
    auto& registers = rig->link().Registers();
    EXPECT_EQ(registers.ReadRegister(40613), 0x0401);
    const auto& one = registers.ReadRegisters(40613, 1);
    EXPECT_EQ(one.size(), 1U);
    const auto free = registers.ReadRegisters(70013, 1);
    ASSERT_EQ(free.size(), 2U);
    EXPECT_EQ(vortan::NumberOf(free[0]), 0x1000);
    EXPECT_EQ(vortan::NumberOf(free[1]), 0x3FFF);
    const auto ram = registers.ReadRegisters(70013, 257);
    ASSERT_EQ(ram.size(), 2U);
    EXPECT_EQ(vortan::NumberOf(ram[0]), 0x8000);
    EXPECT_EQ(vortan::NumberOf(ram[1]), 0x87FF);
}

TEST_F(DriveRegisterTest, MemoryHoldsEveryByteAfterALostBlock) {
    auto& registers = rig->link().Registers();
    registers.BlockSize = 32;
    registers.ResetDriveMemory();
    Bytes data(101);
    std::iota(data.begin(), data.end(), std::uint8_t{1});
    registers.WriteDriveMemory(0x12340, {});
    registers.WriteDriveMemory(0x12340, Bytes(data.begin(), data.begin() + 40));
    sim.command("drop 1");
    registers.WriteDriveMemory(0x12340 + 40, Bytes(data.begin() + 40, data.end()));
    EXPECT_EQ(registers.FlushDriveMemory(), 0x12340 + 102);
    const auto lines = sim.command("mem 0x12340 102");
    ASSERT_EQ(lines.size(), 1U);
    std::string expected = "MEM";
    char hex[4];
    for (const auto b : data) {
        std::snprintf(hex, sizeof hex, " %02X", b);
        expected += hex;
    }
    expected += " FF";
    EXPECT_EQ(lines[0], expected);
}

} // namespace
