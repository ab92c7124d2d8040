// The drive model without a line: request frames in, reply frames out.
#include "control.h"
#include "drive_model.h"
#include "faults.h"
#include "frames.h"
#include "modbus_rtu.h"
#include "responder.h"

#include <gtest/gtest.h>
#include <optional>

using namespace drivesim;
using namespace testframes;

namespace {

// Checks the answers of DriveModel byte for byte, then those of the same model behind respond(),
// where a FaultQueue can replace, garble or withhold them. Model tests call handleFrame
// themselves, and an empty optional means that the drive stays silent. Responder tests queue
// faults, by command text or by direct calls, and look at registers, memory and pointer besides
// the reply, because some faults let the request be executed and others do not. A Case is one
// request to a new drive with the answer due, for the first table.
struct Case {
    const char* name;
    Bytes request;
    std::optional<Bytes> reply;
};

} // namespace

// The rows show the order of things the drive can say: exception 1 for a function it does not
// have, 2 for a register it cannot serve that way, 3 for a bad count or value, and nothing at all
// for another address, a broadcast, a bad CRC or a frame that is too short.
TEST(DriveModel, RequestReplyTable) {
    Bytes badCrc = readRequest(40613, 1);
    // One wrong bit in the last CRC byte is enough for the frame to be ignored.
    badCrc.back() ^= 1;
    Bytes wrongByteCount = writeRequest(40001, {0, 1, 0, 2});
    // Byte 6 is the byte count. The frame still asks for 2 registers, which need 4 bytes, but now
    // says 2 and is cut to 7 header bytes, 2 data bytes and 2 for the CRC. The CRC is set again,
    // as otherwise the frame would be ignored instead of refused with code 3.
    wrongByteCount[6] = 2;
    wrongByteCount.resize(9 + 2);
    modbus::setCrc(wrongByteCount);

    // Replies show the values of a default DriveConfig. A read that runs past the last register
    // fails as a whole, as 41000 with count 2 does, and 125 registers, 250 bytes, is the most one
    // read may ask for. For 70013 the count field is a selector: the kind in the high byte and 1
    // in the low byte. So 1, 257 (0x0101), 513 (0x0201) and 769 (0x0301) ask for kinds 0 to 3,
    // each answered with ten bytes that begin with the kind, while 2 is no selector.
    const std::vector<Case> cases{
        {"identity", readRequest(40613, 1), readReply({0x04, 0x01})},
        {"exact wire bytes",
         {0x01, 0x03, 0x02, 0x64, 0x00, 0x01, 0xC4, 0x6D},
         withCrc({0x01, 0x03, 0x02, 0x04, 0x01})},
        {"current", readRequest(40231, 1), readReply({0x00, 125})},
        {"voltage and current in one read", readRequest(40230, 2),
         readReply({0x01, 0x90, 0x00, 125})},
        {"versions", readRequest(40140, 2), readReply({0x00, 21, 0x00, 10})},
        {"programs plus one", readRequest(40152, 1), readReply({0x00, 4})},
        {"speed code", readRequest(40031, 1), readReply({0x00, 2})},
        {"plain register", readRequest(40001, 1), readReply({0x00, 0x00})},
        {"last of the file", readRequest(41000, 1), readReply({0x00, 0x00})},
        {"beyond the file", readRequest(41000, 2), exceptionReply(3, 2)},
        {"outside the map", readRequest(50000, 1), exceptionReply(3, 2)},
        {"count 0", readRequest(40001, 0), exceptionReply(3, 3)},
        {"count 126", readRequest(40001, 126), exceptionReply(3, 3)},
        {"count 125", readRequest(40300, 125), readReply(Bytes(250, 0))},
        {"function 4", withCrc({1, 4, 0, 0, 0, 1}), exceptionReply(4, 1)},
        {"function 6", withCrc({1, 6, 0, 0, 0, 1}), exceptionReply(6, 1)},
        {"write a register", writeRequest(40100, {0x12, 0x34}), writeReply(40100, 1)},
        {"write count 0", withCrc({1, 16, 0, 0, 0, 0, 0}), exceptionReply(16, 3)},
        {"byte count not twice the count", wrongByteCount, exceptionReply(16, 3)},
        {"speed code 8", writeRequest(40031, {0, 8}), writeReply(40031, 1)},
        {"speed code 5", writeRequest(40031, {0, 5}), exceptionReply(16, 3)},
        {"speed code in a longer write", writeRequest(40030, {0, 0, 0, 9}), exceptionReply(16, 3)},
        {"pointer", writeRequest(70001, {0, 1, 0x23, 0x45}), writeReply(70001, 2)},
        {"pointer with one register", writeRequest(70001, {0, 1}), exceptionReply(16, 3)},
        {"pointer page above 0xFF", writeRequest(70001, {1, 0, 0, 0}), exceptionReply(16, 3)},
        {"read pointer", readRequest(70001, 2), readReply({0, 0, 0, 0})},
        {"free program memory", readRequest(70013, 1),
         readReply({0, 0, 0x00, 0x10, 0, 0, 0xFF, 0x3F, 0, 0})},
        {"free RAM", readRequest(70013, 257),
         readReply({1, 0, 0x00, 0x80, 0, 0, 0xFF, 0x87, 0, 0})},
        {"free EEPROM", readRequest(70013, 513), readReply({2, 0, 0, 0, 0, 0, 0xFF, 0x03, 0, 0})},
        {"kind 3", readRequest(70013, 769), readReply({3, 0, 0xFF, 0xDF, 0, 0, 0, 0, 0, 0})},
        {"kind 4", readRequest(70013, 1025), exceptionReply(3, 2)},
        {"not a kind selector", readRequest(70013, 2), exceptionReply(3, 2)},
        {"free memory is read-only", writeRequest(70013, {0, 1}), exceptionReply(16, 2)},
        {"unmapped special register", readRequest(70003, 1), exceptionReply(3, 2)},
        {"other slave", readRequest(40613, 1, 2), std::nullopt},
        {"bad CRC", badCrc, std::nullopt},
        {"broadcast write", writeRequest(40100, {0, 1}, 0), std::nullopt},
        {"broadcast read", readRequest(40613, 1, 0), std::nullopt},
        {"too short", {0x01, 0x03}, std::nullopt},
    };
    for (const Case& c : cases) {
        // A new drive for each row, so that a write in one cannot change the answer in the next.
        DriveModel model{DriveConfig{}};
        EXPECT_EQ(model.handleFrame(c.request), c.reply) << c.name;
    }
}

// Address 0 gets no reply, so the register is the one place where the effect of the write shows.
TEST(DriveModel, BroadcastWriteIsExecuted) {
    DriveModel model{DriveConfig{}};
    EXPECT_FALSE(model.handleFrame(writeRequest(40100, {0xBE, 0xEF}, 0)));
    EXPECT_EQ(model.getRegister(40100), 0xBEEF);
}

// Each transfer through 70002 moves the pointer on by its length in bytes, whether it writes or
// reads. From 0x12345, six bytes lead to 0x1234B and two more to 0x1234D. The reads start over and
// take ten bytes, ending at 0x1234F; the last two were not written and come back as 0xFF.
TEST(DriveModel, MemoryWindowAdvancesPointerForWritesAndReads) {
    DriveModel model{DriveConfig{}};
    // The pointer takes two registers, the page and then the offset: 0x0001 and 0x2345 make
    // 0x12345. An odd address is allowed.
    model.handleFrame(writeRequest(70001, {0x00, 0x01, 0x23, 0x45}));
    model.handleFrame(writeRequest(70002, {1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(model.memoryPointer(), 0x1234BU);
    model.handleFrame(writeRequest(70002, {7, 8}));
    EXPECT_EQ(model.memoryPointer(), 0x1234DU);

    model.handleFrame(writeRequest(70001, {0x00, 0x01, 0x23, 0x45}));
    EXPECT_EQ(model.handleFrame(readRequest(70002, 2)), readReply({1, 2, 3, 4}));
    EXPECT_EQ(model.handleFrame(readRequest(70002, 3)), readReply({5, 6, 7, 8, 0xFF, 0xFF}));
    EXPECT_EQ(model.memoryPointer(), 0x1234FU);

    // The pointer wraps at the end of the 24-bit address space.
    model.handleFrame(writeRequest(70001, {0x00, 0xFF, 0xFF, 0xFE}));
    // From 0xFFFFFE, A1 and A2 fill the last two addresses, A3 and A4 go to 0 and 1, and the
    // pointer ends at 2.
    model.handleFrame(writeRequest(70002, {0xA1, 0xA2, 0xA3, 0xA4}));
    EXPECT_EQ(model.memoryPointer(), 0x000002U);
    EXPECT_EQ(model.memory().read(0xFFFFFF), 0xA2);
    EXPECT_EQ(model.memory().read(0x000001), 0xA4);
}

// The type is the high byte of 40613, so type 4 is stored as 0x0405. Among the types 0 to 9, only
// 4, 6 and 7 have full identification; for the others the registers in fullOnly, the free memory
// register and a speed write are refused with exception 2. The identity is set on a finished
// model, so the answers must follow the register and not just the config at construction.
TEST(DriveModel, DriveTypesWithoutFullIdentification) {
    const std::vector<std::int32_t> fullOnly{40231, 40230, 40140, 40141, 40152, 40031};
    for (std::uint16_t type = 0; type <= 9; ++type) {
        DriveModel model{DriveConfig{}};
        ASSERT_TRUE(model.setRegister(40613, static_cast<std::uint16_t>(type << 8 | 0x05)));
        const bool full = type == 4 || type == 6 || type == 7;
        EXPECT_EQ(model.fullIdentification(), full) << "type " << type;
        EXPECT_EQ(model.handleFrame(readRequest(40613, 1)),
                  readReply({static_cast<std::uint8_t>(type), 0x05}));
        for (std::int32_t reg : fullOnly) {
            const auto reply = model.handleFrame(readRequest(reg, 1));
            ASSERT_TRUE(reply);
            // Expects a refusal exactly when full is false. The values themselves do not matter
            // here, so a different answer would count as the register being there.
            EXPECT_EQ(*reply == exceptionReply(3, 2), !full) << "type " << type << " reg " << reg;
        }
        EXPECT_EQ(model.handleFrame(readRequest(70013, 1)) == exceptionReply(3, 2), !full);
        EXPECT_EQ(model.handleFrame(writeRequest(40031, {0, 8})) == exceptionReply(16, 2), !full);
        // A read that spans a missing register fails as a whole.
        EXPECT_EQ(model.handleFrame(readRequest(40229, 3)) == exceptionReply(3, 2), !full);
    }
}

// The speed register can be missing by itself: 40031 is refused while 40231, which needs full
// identification too, still answers. An explicit fullIdentification goes before the type in both
// directions: off, the default drive refuses 40140; on, a drive of type 1 answers it.
TEST(DriveModel, ConfigOverridesIdentificationAndSpeedRegister) {
    DriveConfig noSpeed;
    noSpeed.speedRegister = false;
    DriveModel withoutSpeed{noSpeed};
    EXPECT_EQ(withoutSpeed.handleFrame(writeRequest(40031, {0, 8})), exceptionReply(16, 2));
    EXPECT_EQ(withoutSpeed.handleFrame(readRequest(40231, 1)), readReply({0, 125}));

    DriveConfig forcedOff;
    forcedOff.fullIdentification = false;
    EXPECT_EQ(DriveModel{forcedOff}.handleFrame(readRequest(40140, 1)), exceptionReply(3, 2));

    DriveConfig forcedOn;
    forcedOn.identity = 0x0105;
    forcedOn.fullIdentification = true;
    EXPECT_EQ(DriveModel{forcedOn}.handleFrame(readRequest(40140, 1)), readReply({0, 21}));
}

// The reply to a speed write belongs to the old speed, so baud() may not change before
// applyPendingBaud. After it, the speed and the code in 40031 must agree.
TEST(DriveModel, SpeedCodesTakeEffectOnlyWhenApplied) {
    const std::vector<std::pair<std::uint16_t, std::uint32_t>> codes{
        {0, 2400}, {1, 4800}, {2, 9600}, {3, 19200}, {4, 38400}, {8, 56000}};
    for (const auto& [code, baud] : codes) {
        DriveModel model{DriveConfig{}};
        EXPECT_EQ(model.handleFrame(writeRequest(40031, {0, static_cast<std::uint8_t>(code)})),
                  writeReply(40031, 1));
        EXPECT_EQ(model.baud(), 9600U) << "switched before the reply went out";
        model.applyPendingBaud();
        EXPECT_EQ(model.baud(), baud);
        EXPECT_EQ(model.getRegister(40031), code);
    }
    // 5, 6 and 7 lie in the gap between codes 4 and 8. 57600 fits in 16 bits, so the mask leaves
    // it unchanged at 0xE100: a speed in place of a code, sent as the bytes E1 and 00.
    for (std::uint16_t bad : {5, 6, 7, 9, 57600 & 0xFFFF, 0xFFFF}) {
        DriveModel model{DriveConfig{}};
        EXPECT_EQ(model.handleFrame(writeRequest(40031, {static_cast<std::uint8_t>(bad >> 8),
                                                         static_cast<std::uint8_t>(bad)})),
                  exceptionReply(16, 3));
        // A refused code must leave nothing waiting, or the next applyPendingBaud would change the
        // speed.
        EXPECT_FALSE(model.pendingBaud());
    }
}

// The master gets a normal acknowledgement for 56000, yet the drive stays at 9600 and 40031 still
// reads 2. The limit itself is allowed: code 4, 38400, is followed.
TEST(DriveModel, SpeedAboveMaxBaudIsAcceptedButNotFollowed) {
    DriveConfig config;
    config.maxBaud = 38400;
    DriveModel model{config};
    EXPECT_EQ(model.handleFrame(writeRequest(40031, {0, 8})), writeReply(40031, 1));
    model.applyPendingBaud();
    EXPECT_EQ(model.baud(), 9600U);
    EXPECT_EQ(model.getRegister(40031), 2);
    model.handleFrame(writeRequest(40031, {0, 4}));
    model.applyPendingBaud();
    EXPECT_EQ(model.baud(), 38400U);
}

// A drive at address 10 ignores frames for address 1, and its replies carry its own address in the
// first byte.
TEST(DriveModel, AddressIsConfigurable) {
    DriveConfig config;
    config.address = 10;
    DriveModel model{config};
    EXPECT_FALSE(model.handleFrame(readRequest(40613, 1, 1)));
    const auto reply = model.handleFrame(readRequest(40613, 1, 10));
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0], 10);
}

// Each fault takes one request; the ones that stand for a refusing drive leave it
// untouched, the ones that stand for a lost reply do not.
TEST(Responder, FaultsTakeOneRequestEach) {
    struct FaultCase {
        const char* command;
        // Whether the write reaches register 40100, whatever the reply says.
        bool executed;
        std::optional<Bytes> reply; // nullopt: none; empty: any bytes of the noted length
        std::size_t noiseLength;
    };
    const Bytes request = writeRequest(40100, {0x12, 0x34});
    Bytes corrupted = writeReply(40100, 1);
    // A write reply has eight bytes with the CRC in bytes 6 and 7. The fault inverts both and
    // leaves the rest, so the expected frame can be compared whole.
    corrupted[6] ^= 0xFF;
    corrupted[7] ^= 0xFF;
    const std::vector<FaultCase> cases{
        {"drop 1", true, std::nullopt, 0},
        {"badcrc 1", true, corrupted, 0},
        {"noise 7", true, Bytes{}, 7},
        {"busy 1", false, exceptionReply(16, 6), 0},
        {"exception 4 1", false, exceptionReply(16, 4), 0},
        {"reply 01 02 03", false, Bytes{1, 2, 3}, 0},
        {"silent on", false, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // Each command gets its own drive and queue; "silent on" would otherwise withhold the
        // answers of later rows.
        DriveModel model{DriveConfig{}};
        FaultQueue faults;
        ASSERT_TRUE(runCommand(c.command, model, faults, {}).error.empty()) << c.command;
        const Response r = respond(model, faults, request);
        EXPECT_EQ(model.getRegister(40100) == 0x1234, c.executed) << c.command;
        if (c.reply && c.reply->empty()) {
            ASSERT_TRUE(r.reply) << c.command;
            EXPECT_EQ(r.reply->size(), c.noiseLength);
        } else {
            EXPECT_EQ(r.reply, c.reply) << c.command;
        }
        // The next request is answered normally (silent stays until switched off).
        const Response after = respond(model, faults, readRequest(40100, 1));
        // Reads back what the faulted write left: 0x1234 if it was executed, the initial 0 if not.
        const Bytes value = c.executed ? Bytes{0x12, 0x34} : Bytes{0, 0};
        if (std::string_view(c.command) == "silent on")
            EXPECT_FALSE(after.reply);
        else
            EXPECT_EQ(after.reply, readReply(value)) << c.command;
    }
}

// An aimed fault counts only the requests to its register: a test can hit the third block
// written to the memory window whatever else the line carries.
TEST(Responder, AimedFaultTakesOnlyTheChosenRequest) {
    DriveModel model{DriveConfig{}};
    FaultQueue faults;
    // Both faults count the same writes to 40100, each on its own. The first write uses up the
    // exception's skip and is lost to the drop, which skips nothing. The second meets the
    // exception, and the third is answered normally.
    ASSERT_TRUE(runCommand("exception 4 1 at 40100 after 1", model, faults, {}).error.empty());
    ASSERT_TRUE(runCommand("drop 1 at 40100", model, faults, {}).error.empty());
    const auto write = [&](std::int32_t reg, std::uint8_t value) {
        return respond(model, faults, writeRequest(reg, {0, value}));
    };
    EXPECT_EQ(write(40200, 1).reply, writeReply(40200, 1)); // another register: not counted
    const Response first = write(40100, 2);                 // the drop, not waiting to skip
    EXPECT_FALSE(first.reply);
    EXPECT_EQ(model.getRegister(40100), 2);
    const Response second = write(40100, 3); // the one the exception waited for
    EXPECT_EQ(second.reply, exceptionReply(16, 4));
    // Still the value of the dropped write, which was executed; the refused 3 never got in.
    EXPECT_EQ(model.getRegister(40100), 2);
    EXPECT_EQ(write(40100, 4).reply, writeReply(40100, 1));
    EXPECT_EQ(model.getRegister(40100), 4);
    // A fault needs a register it can aim at, which 30000 is not, and the words "at" and "after",
    // the latter with a number.
    for (const char* bad : {"exception 4 1 at", "exception 4 1 at 30000", "drop 1 at 40100 after",
                            "drop 1 at 40100 before 2", "drop 1 on 40100", "unplug now"})
        EXPECT_FALSE(runCommand(bad, model, faults, {}).error.empty()) << "'" << bad << "'";
}

// The chosen write is acknowledged as every other one; only the memory shows the fault.
TEST(Responder, WrongByteKeepsOneByteOfTheChosenWrite) {
    DriveModel model{DriveConfig{}};
    FaultQueue faults;
    // Only writes to 70002 count. The first is skipped and the second is hit; the read in between
    // and the pointer writes to 70001 do not change that.
    ASSERT_TRUE(runCommand("wrongbyte at 70002 after 1", model, faults, {}).error.empty());
    const auto send = [&](const Bytes& request) { return respond(model, faults, request); };
    ASSERT_EQ(send(writeRequest(70001, {0, 0, 0x10, 0x00})).reply, writeReply(70001, 2));
    EXPECT_EQ(send(readRequest(70002, 1)).reply, readReply({0xFF, 0xFF})); // reads not counted
    // The read moved the pointer by two bytes, so it goes back to 0x1000 for the writes.
    ASSERT_EQ(send(writeRequest(70001, {0, 0, 0x10, 0x00})).reply, writeReply(70001, 2));
    EXPECT_EQ(send(writeRequest(70002, {1, 2, 3, 4})).reply, writeReply(70002, 2));
    const Response chosen = send(writeRequest(70002, {5, 6, 7, 8}));
    EXPECT_EQ(chosen.reply, writeReply(70002, 2));
    // The reply is a normal one, so this field is what tells that the write was hit.
    EXPECT_EQ(chosen.fault, Fault::WrongByte);
    EXPECT_EQ(send(writeRequest(70002, {9, 10})).reply, writeReply(70002, 1));
    Bytes memory(10);
    model.memory().read(0x1000, memory);
    // Three writes of 4, 4 and 2 bytes lie one after another from 0x1000. Only the first byte of
    // the second is wrong, stored as 5 ^ 0xFF, which is 0xFA. The pointer moved by all ten bytes,
    // to 0x100A, as if nothing had happened.
    EXPECT_EQ(memory, (Bytes{1, 2, 3, 4, 5 ^ 0xFF, 6, 7, 8, 9, 10}));
    EXPECT_EQ(model.memoryPointer(), 0x100AU);
    // This fault belongs to the memory window, so 40100 and the pointer register 70001 are refused
    // as targets. It takes no count either.
    for (const char* bad : {"wrongbyte", "wrongbyte at 40100", "wrongbyte at 70001",
                            "wrongbyte at 70002 after", "wrongbyte 1 at 70002"})
        EXPECT_FALSE(runCommand(bad, model, faults, {}).error.empty()) << "'" << bad << "'";
}

// An aimed bad CRC garbles only the replies to its register; the requests are executed.
TEST(Responder, AimedBadCrcGarblesOnlyTheChosenReplies) {
    DriveModel model{DriveConfig{}};
    FaultQueue faults;
    // The aimed fault is queued first, but the first request goes to 40200, which it does not
    // count, so the plain fault takes that one. Of the writes to 40100 the first is skipped, the
    // next two are garbled and the fourth is answered normally. The second write to 40200 comes
    // between the two garbled ones and passes unharmed.
    ASSERT_TRUE(runCommand("badcrc 2 at 40100 after 1", model, faults, {}).error.empty());
    ASSERT_TRUE(runCommand("badcrc 1", model, faults, {}).error.empty());
    const auto write = [&](std::int32_t reg, std::uint8_t value) {
        return respond(model, faults, writeRequest(reg, {0, value}));
    };
    const auto garbled = [](std::int32_t reg) {
        // Starts from the correct reply and garbles its CRC, so the comparison also shows that the
        // bytes before the CRC are unchanged.
        Bytes reply = writeReply(reg, 1);
        corruptCrc(reply);
        return reply;
    };
    EXPECT_EQ(write(40200, 1).reply, garbled(40200));       // the plain one takes any register
    EXPECT_EQ(write(40100, 1).reply, writeReply(40100, 1)); // skipped by the aimed one
    const Response first = write(40100, 2);
    ASSERT_TRUE(first.reply);
    EXPECT_EQ(first.fault, Fault::BadCrc);
    EXPECT_EQ(first.reply, garbled(40100));
    EXPECT_EQ(model.getRegister(40100), 2);
    EXPECT_EQ(write(40200, 2).reply, writeReply(40200, 1));
    EXPECT_EQ(write(40100, 3).reply, garbled(40100));
    EXPECT_EQ(model.getRegister(40100), 3);
    EXPECT_EQ(write(40100, 4).reply, writeReply(40100, 1));
    for (const char* bad : {"badcrc 1 at", "badcrc at 40100", "badcrc 1 at 30000",
                            "badcrc 1 at 40100 after", "badcrc 1 2"})
        EXPECT_FALSE(runCommand(bad, model, faults, {}).error.empty()) << "'" << bad << "'";
}

// A short read is executed whole (the window's pointer moves past every register asked for)
// and answered with fewer bytes under a byte count and CRC that hold.
TEST(Responder, ShortReadAnswersFewerBytesOfTheWholeRead) {
    DriveModel model{DriveConfig{}};
    FaultQueue faults;
    // The values 1 to 32 fill 0x1000 to 0x101F, so a reply shows which bytes it left out.
    Bytes stored(32);
    for (std::size_t i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<std::uint8_t>(i + 1);
    model.memory().write(0x1000, stored);
    // 30 is the number of data bytes the reply may keep.
    ASSERT_TRUE(runCommand("shortread 30 at 70002 after 1", model, faults, {}).error.empty());
    const auto send = [&](const Bytes& request) { return respond(model, faults, request); };
    ASSERT_EQ(send(writeRequest(70001, {0, 0, 0x10, 0x00})).reply, writeReply(70001, 2));
    EXPECT_EQ(send(readRequest(70002, 1)).reply, readReply({1, 2}));          // the one skipped
    EXPECT_EQ(send(writeRequest(70002, {3, 4})).reply, writeReply(70002, 1)); // not counted
    // The read and the write moved the pointer to 0x1004. The write put 3 and 4 at 0x1002, where
    // they already were, so the stored pattern is whole for the read below.
    ASSERT_EQ(send(writeRequest(70001, {0, 0, 0x10, 0x00})).reply, writeReply(70001, 2));
    // 16 registers are 32 bytes. The reply keeps the first 30, while the pointer moves by all 32,
    // to 0x1020.
    const Response shortened = send(readRequest(70002, 16));
    EXPECT_EQ(shortened.fault, Fault::ShortRead);
    EXPECT_EQ(shortened.reply, readReply(Bytes(stored.begin(), stored.begin() + 30)));
    EXPECT_EQ(model.memoryPointer(), 0x1020U);
    // Starts after the two bytes that were held back, in memory that was not written. A master
    // that goes on from here without checking the length has lost 31 and 32.
    EXPECT_EQ(send(readRequest(70002, 1)).reply, readReply({0xFF, 0xFF}));
    // A reply no longer than asked, or an exception answer, is left as it is.
    ASSERT_TRUE(runCommand("shortread 4 at 40100", model, faults, {}).error.empty());
    // Two registers are 4 bytes, which the limit of 4 allows, so the reply is whole and the fault
    // is used up all the same.
    EXPECT_EQ(send(readRequest(40100, 2)).reply, readReply({0, 0, 0, 0}));
    ASSERT_TRUE(runCommand("shortread 0 at 40100", model, faults, {}).error.empty());
    // A limit of 0 gives a valid frame with byte count 0 and no data.
    EXPECT_EQ(send(readRequest(40100, 2)).reply, readReply({}));
    ASSERT_TRUE(runCommand("shortread 1 at 40142", model, faults, {}).error.empty());
    EXPECT_EQ(send(readRequest(40142, 1)).reply, exceptionReply(3, 2));    // without --accepted
    EXPECT_EQ(send(readRequest(40100, 2)).reply, readReply({0, 0, 0, 0})); // every one spent
    // 256 is refused as a length, since the reply's byte count is a single byte.
    for (const char* bad : {"shortread", "shortread 30", "shortread 30 at", "shortread 1 at 39999",
                            "shortread 256 at 70002", "shortread x at 70002",
                            "shortread 30 at 70002 after", "shortread 30 on 70002"})
        EXPECT_FALSE(runCommand(bad, model, faults, {}).error.empty()) << "'" << bad << "'";
}

// The busy fault waits while a frame for slave 2 and a broadcast go by, as neither is answered,
// and then meets the first request that would get a reply.
TEST(Responder, FaultsSkipFramesTheDriveDoesNotAnswer) {
    DriveModel model{DriveConfig{}};
    FaultQueue faults;
    faults.busy(1);
    EXPECT_FALSE(respond(model, faults, readRequest(40613, 1, 2)).reply);
    EXPECT_FALSE(respond(model, faults, writeRequest(40100, {0, 1}, 0)).reply);
    EXPECT_EQ(respond(model, faults, readRequest(40613, 1)).reply, exceptionReply(3, 6));
}

// Plain faults are used up in the order they were queued: exception 7 for two requests, busy (code
// 6) for one, and then the drive answers by itself.
TEST(Responder, CountedFaultsLastForTheirCount) {
    DriveModel model{DriveConfig{}};
    FaultQueue faults;
    faults.exception(7, 2);
    faults.busy(1);
    EXPECT_EQ(respond(model, faults, readRequest(40613, 1)).reply, exceptionReply(3, 7));
    EXPECT_EQ(respond(model, faults, readRequest(40613, 1)).reply, exceptionReply(3, 7));
    EXPECT_EQ(respond(model, faults, readRequest(40613, 1)).reply, exceptionReply(3, 6));
    EXPECT_EQ(respond(model, faults, readRequest(40613, 1)).reply, readReply({4, 1}));
}

TEST(Control, CommandsAndTheirErrors) {
    DriveModel model{DriveConfig{}};
    FaultQueue faults;
    const auto run = [&](std::string_view line) {
        // The caller supplies the line figures. These five come out in the stats line as RX 3, TX
        // 2, RXBYTES 40, TXBYTES 16 and LINESEC 0.5.
        return runCommand(line, model, faults, LineStats{3, 2, 40, 16, 0.5});
    };
    EXPECT_EQ(run("stats").lines,
              std::vector<std::string>{
                  "RX 3 TX 2 BAUD 9600 RXBYTES 40 TXBYTES 16 LINESEC 0.500000 GAPSEC 0.000000 "
                  "MEMWRITES 0 WRITES 0 EARLY 0"});
    // get prints decimal, so 0x0401 is 1025. set also takes hexadecimal: 0x0105 reads back as 261.
    EXPECT_EQ(run("get 40613").lines, std::vector<std::string>{"VALUE 1025"});
    EXPECT_TRUE(run("set 40613 0x0105").error.empty());
    EXPECT_EQ(run("get 40613").lines, std::vector<std::string>{"VALUE 261"});
    // Unlike a write request, the set command changes the speed at once, with no call to
    // applyPendingBaud.
    EXPECT_TRUE(run("set 40031 8").error.empty());
    EXPECT_EQ(model.baud(), 56000U);
    // Spaces between the bytes are allowed: 0102 03 is three bytes. The mem command reads from one
    // address before to one after, so a byte put in the wrong place would show in the blank 0xFF
    // on either side.
    EXPECT_TRUE(run("poke 0x10000 0102 03").error.empty());
    EXPECT_EQ(run("mem 0xFFFF 5").lines, std::vector<std::string>{"MEM FF 01 02 03 FF"});
    EXPECT_EQ(run("mem 0 0").lines, std::vector<std::string>{"MEM"});
    // What runCommand does not do itself it returns as an action for the caller. Here the request
    // holds the register, 70005, and the one request to skip; save and quit need only the action.
    const CommandResult notify = run("notify at 70005 after 1");
    EXPECT_EQ(notify.action, CommandResult::Action::NotifyRequest);
    EXPECT_EQ(notify.request.reg, 70005);
    EXPECT_EQ(notify.request.skip, 1U);
    EXPECT_EQ(run("save").action, CommandResult::Action::Save);
    EXPECT_EQ(run("quit").action, CommandResult::Action::Quit);
    // Several lines sit just outside a limit: 70000 does not fit a 16-bit register, 256 does not
    // fit an exception code, 0x1000000 is one past the 24-bit address space, and a single digit is
    // not a whole hex byte. Speed code 5 is refused here just as in a write request.
    for (const char* bad : {"",
                            "bogus",
                            "drop",
                            "drop x",
                            "drop 1 2",
                            "set 40613 70000",
                            "set 39999 1",
                            "set 40031 5",
                            "get 70001",
                            "exception 0 1",
                            "exception 256 1",
                            "silent maybe",
                            "reply",
                            "reply 0",
                            "reply zz",
                            "mem 0x1000000 1",
                            "mem 0 70000",
                            "poke 0",
                            "stats now",
                            "notify at",
                            "notify at 30000",
                            "notify at 70005 after",
                            "notify 70005"})
        EXPECT_FALSE(run(bad).error.empty()) << "'" << bad << "'";
}
