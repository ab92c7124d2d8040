// The Modbus master exports against a slave played by hand on a real pseudo-terminal.
#include "library.h"
#include "modbus_rtu.h"
#include "process_state.h"
#include "raw_pty.h"

#include <array>
#include <chrono>
#include <functional>
#include <limits>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace serial_line_test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr int32_t kBaud = 9600;
// About 2 s at 9600 bit/s: room for a slow machine, short enough for the cases that time out.
constexpr int32_t kGenerousExtra = 1700;
// Fills the arrays before a call, so that a place the library left alone can be told from one it
// stored to.
constexpr uint16_t kUntouched = 0xBEEF;

// Uses the setCrc of the protocol code for the slave's answers. The tests of the exact request
// spell out their CRC bytes, so an error in setCrc cannot cancel itself out there.
Bytes framed(Bytes bytes) {
    bytes.resize(bytes.size() + 2);
    modbus::setCrc(bytes);
    return bytes;
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

class ModbusMaster : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib);
        // For two registers this allows (1700 + 4 + 28) x 11000 / 9600 = 1984 ms for an answer.
        // Tests that measure the deadline open the channel anew with their own value.
        channel = lib.MODBUS_OPEN(1, kBaud, 2, kGenerousExtra);
        ASSERT_GE(channel, 0);
    }

    // Polls MODBUS_WAIT the way a caller with its own loop does.
    int32_t waitResult(int32_t ch) {
        // Returns -3 if the library is still waiting after 30 s, so a request that never ends
        // becomes a failed comparison and not a hanging test.
        const auto end = std::chrono::steady_clock::now() + 30s;
        int32_t result = -3;
        while ((result = lib.MODBUS_WAIT(ch)) == -3 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        return result;
    }

    // Plays the slave for one request in the background.
    void answer(std::size_t requestLength, std::function<void(const Bytes&)> reply) {
        // A thread is needed because the blocking calls hold the test's own thread until the
        // answer is there. The reply function gets whatever arrived within 10 s, perhaps fewer
        // bytes than asked for. Join the slave before calling answer again, as assigning to a
        // running std::thread terminates the program, and before anything the function captured by
        // reference goes away.
        slave = std::thread([this, requestLength, reply = std::move(reply)] {
            reply(pty.read(requestLength, 10s));
        });
    }

    // Runs after a fatal failure in the body too, where the test's own join was passed over;
    // destroying a thread that is still joinable would end the whole program.
    void TearDown() override {
        if (slave.joinable())
            slave.join();
    }

    // One byte is enough to show that something was sent; with a quiet line this takes the full
    // 200 ms.
    Bytes nothingSent() { return pty.read(1, 200ms); }

    // Destroyed from the bottom up: the library is released, and with it its ports, while the
    // pseudo-terminal still exists.
    RawPty pty;
    PortPath path{1, pty.slavePath()};
    Library lib;
    int32_t channel = -1;
    std::thread slave;
};

TEST_F(ModbusMaster, ReadSendsTheExactRequestAndStoresTheValues) {
    // Three places for a request of two registers: the third must stay untouched. The counter
    // starts at 99 to show that sending the request already sets it to 0.
    std::array<uint16_t, 3> values{kUntouched, kUntouched, kUntouched};
    uint16_t counter = 99;
    ASSERT_EQ(lib.MODBUS_READ_NWAIT(channel, 1, 40141, 2, values.data(), &counter), 0);
    EXPECT_EQ(counter, 0);
    // Register 40141 goes out as 40141 - 40001 = 140 = 0x8C. The CRC is written out as numbers,
    // not computed.
    EXPECT_EQ(pty.read(8, 5s), (Bytes{0x01, 0x03, 0x00, 0x8C, 0x00, 0x02, 0x05, 0xE0}));
    // Nothing has been answered yet and the window of about 2 s is still open, so the call must
    // report pending without blocking.
    EXPECT_EQ(lib.MODBUS_WAIT(channel), -3);

    pty.write(Bytes{0x01, 0x03, 0x04, 0x00, 0x15, 0x00, 0x0A, 0x6B, 0xF0});
    EXPECT_EQ(waitResult(channel), 0);
    EXPECT_EQ(values, (std::array<uint16_t, 3>{0x15, 0x0A, kUntouched}));
    EXPECT_EQ(counter, 2);
}

TEST_F(ModbusMaster, WriteSendsTheExactRequest) {
    const uint16_t values[] = {0x1234, 0xABCD};
    ASSERT_EQ(lib.MODBUS_WRITE_NWAIT(channel, 1, 40001, 2, values), 0);
    // Seven bytes of header, ending in the byte count 4, then two registers with the high byte
    // first, then the CRC: 13 bytes. The answer below repeats the first six and adds a CRC of its
    // own.
    EXPECT_EQ(pty.read(13, 5s), (Bytes{0x01, 0x10, 0x00, 0x00, 0x00, 0x02, 0x04, 0x12, 0x34, 0xAB,
                                       0xCD, 0x09, 0xBC}));
    pty.write(Bytes{0x01, 0x10, 0x00, 0x00, 0x00, 0x02, 0x41, 0xC8});
    EXPECT_EQ(waitResult(channel), 0);
}

// What the blocking read makes of the answers a line can bring, with and without the echo of
// a two-wire line in front of them.
TEST_F(ModbusMaster, AnswersToABlockingRead) {
    const Bytes good = framed({0x01, 0x03, 0x04, 0x00, 0x15, 0xFF, 0xFF});
    Bytes badCrc = good;
    // Flips one bit in the low byte of the first value after the CRC was computed, so the length
    // and the header still fit and the CRC alone gives it away.
    badCrc[4] ^= 0x40;
    struct Case {
        const char* what;
        Bytes reply;
        int32_t result;
        std::vector<uint16_t> stored;
    };
    // An answer with the wrong number of values still counts as success: of three values two are
    // stored, and a single one is stored with the counter at 1. Callers therefore have to look at
    // the counter as well as the result. The slave number in the answer is not compared, as the
    // frame from slave 7 shows.
    const Case cases[] = {
        {"answer", good, 0, {0x15, 0xFFFF}},
        {"exception", framed({0x01, 0x83, 0x02}), 2, {}},
        {"wrong CRC", badCrc, -1, {}},
        {"more values than asked", framed({0x01, 0x03, 0x06, 0, 1, 0, 2, 0, 3}), 0, {1, 2}},
        {"fewer values than asked", framed({0x01, 0x03, 0x02, 0x12, 0x34}), 0, {0x1234}},
        {"other slave and function, not compared",
         framed({0x07, 0x03, 0x04, 0, 9, 0, 8}),
         0,
         {9, 8}},
        {"bytes after the answer", concat(good, {0xAA, 0xBB, 0xCC}), 0, {0x15, 0xFFFF}},
        {"no answer", {}, -1, {}},
        {"answer cut short", Bytes(good.begin(), good.begin() + 5), -1, {}},
    };
    for (const bool echo : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (echo ? " after the echo" : ""));
            std::array<uint16_t, 3> values{kUntouched, kUntouched, kUntouched};
            // Starts at a value that no case expects, so the comparison below also proves that a
            // failed read sets the counter to 0.
            uint16_t counter = 77;
            answer(8, [&](const Bytes& request) {
                if (echo)
                    pty.write(request);
                pty.write(c.reply);
            });
            EXPECT_EQ(lib.MODBUS_READ(channel, 1, 40231, 2, values.data(), &counter), c.result);
            // Must come before the next round: the reply function refers to c and echo, and the
            // fixture has one thread at a time.
            slave.join();
            std::array<uint16_t, 3> expected{kUntouched, kUntouched, kUntouched};
            std::copy(c.stored.begin(), c.stored.end(), expected.begin());
            EXPECT_EQ(values, expected);
            EXPECT_EQ(counter, c.stored.size());
        }
    }
}

TEST_F(ModbusMaster, AnswerArrivingInPiecesIsPutTogether) {
    uint16_t value = kUntouched;
    answer(8, [&](const Bytes&) {
        const Bytes reply = framed({0x01, 0x03, 0x02, 0xFF, 0x00});
        // The pause of 20 ms between bytes is longer than the 5 ms frame gap at 9600, so a gap
        // inside an answer must not be taken for its end.
        for (const std::uint8_t byte : reply) {
            pty.write(Bytes{byte});
            std::this_thread::sleep_for(20ms);
        }
    });
    EXPECT_EQ(lib.MODBUS_READ(channel, 1, 40613, 1, &value, nullptr), 0);
    EXPECT_EQ(value, 0xFF00);
}

TEST_F(ModbusMaster, WriteAnswersWithAndWithoutEcho) {
    const uint16_t values[] = {0x0401};
    const Bytes ok = framed({0x01, 0x10, 0x02, 0x64, 0x00, 0x01});
    for (const bool echo : {false, true}) {
        // Function 0x90 is 0x10 with the exception bit set, and its code 6 comes back as the
        // result. The request is 7 + 2 + 2 = 11 bytes long.
        for (const auto& [reply, result] : {std::pair{ok, 0}, {framed({0x01, 0x90, 0x06}), 6}}) {
            answer(11, [&](const Bytes& request) {
                if (echo)
                    pty.write(request);
                pty.write(reply);
            });
            EXPECT_EQ(lib.MODBUS_WRITE(channel, 1, 40613, 1, values), result) << echo;
            slave.join();
        }
    }
}

// Writing 8 registers from 40314 on, the first of them 0x3E00, the correct answer's CRC (10 3E)
// equals the request's bytes 7 and 8: the whole answer looks like the start of the echo. Only
// the quiet line after it tells, and the drive did the write, so the call must say so.
TEST_F(ModbusMaster, WriteAnswerThatLooksLikeTheEchoIsTheAnswer) {
    // Eight registers give the byte count 16 = 0x10, and the first value starts with 0x3E.
    // Together they make the request's bytes 7 and 8 equal to the CRC 10 3E of the answer.
    std::array<uint16_t, 8> values{};
    values[0] = 0x3E00;
    const Bytes answerBytes = framed({0x01, 0x10, 0x01, 0x39, 0x00, 0x08});
    // Guards the coincidence the test rests on: with another register, count or first value the
    // answer would no longer resemble the echo, and the test would pass without proving anything.
    ASSERT_EQ(answerBytes, (Bytes{0x01, 0x10, 0x01, 0x39, 0x00, 0x08, 0x10, 0x3E}));
    for (const bool blocking : {true, false}) {
        for (const bool echo : {false, true}) {
            SCOPED_TRACE(testing::Message() << (blocking ? "MODBUS_WRITE" : "MODBUS_WRITE_NWAIT")
                                            << (echo ? " after the echo" : ""));
            Bytes request;
            // Keeps the request for the check below. The slave's thread writes it, so it may be
            // read only after the join.
            answer(25, [&](const Bytes& sent) {
                request = sent;
                if (echo)
                    pty.write(sent);
                pty.write(answerBytes);
            });
            if (blocking) {
                EXPECT_EQ(lib.MODBUS_WRITE(channel, 1, 40314, 8, values.data()), 0);
            } else {
                ASSERT_EQ(lib.MODBUS_WRITE_NWAIT(channel, 1, 40314, 8, values.data()), 0);
                EXPECT_EQ(waitResult(channel), 0);
            }
            slave.join();
            EXPECT_EQ(Bytes(request.begin(), request.begin() + 9),
                      (Bytes{0x01, 0x10, 0x01, 0x39, 0x00, 0x08, 0x10, 0x3E, 0x00}));
            // The slave took all 25 bytes of the request, so a further byte would be the start of
            // a second attempt, and the drive would carry out the write twice.
            EXPECT_TRUE(nothingSent().empty()) << "written once only";
        }
    }
}

// Without extra character times the answer has (0 + 2 x 2 + 28) characters of 11 bits at
// 9600 bit/s, 36 ms, to start: never given up sooner, and not waited for on and on either.
TEST_F(ModbusMaster, NoAnswerIsGivenUpAtTheDeadline) {
    // The fixture's channel has a window of about 2 s. It is closed first because opening a port
    // again at the same speed returns the existing channel.
    lib.MODBUS_CLOSE(channel);
    channel = lib.MODBUS_OPEN(1, kBaud, 2, 0);
    ASSERT_GE(channel, 0);
    for (const bool blocking : {false, true}) {
        SCOPED_TRACE(blocking ? "MODBUS_READ" : "MODBUS_READ_NWAIT and MODBUS_WAIT");
        uint16_t values[2] = {};
        // Taken before the request goes out, so the measured time covers the whole window and the
        // lower limit of 36 ms holds in both forms of the call.
        const auto start = std::chrono::steady_clock::now();
        if (blocking) {
            EXPECT_EQ(lib.MODBUS_READ(channel, 1, 40141, 2, values, nullptr), -1);
        } else {
            ASSERT_EQ(lib.MODBUS_READ_NWAIT(channel, 1, 40141, 2, values, nullptr), 0);
            EXPECT_EQ(waitResult(channel), -1);
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, 36ms);
        EXPECT_LT(elapsed, 3s) << "far beyond the deadline";
        // Also takes the request off the line, so that the second round counts its own eight bytes
        // and not those of the first.
        EXPECT_EQ(pty.read(8, 5s).size(), 8U) << "the request went out";
    }
}

TEST_F(ModbusMaster, BlockingCallsSleepWhileTheyWait) {
    struct Case {
        const char* what;
        bool hangUp;
    };
    // The hang-up has to come last, since closing the master ends the fixture's pseudo-terminal
    // for good. The read must wait out its window there too, although a terminal whose far end is
    // gone reports itself ready at once and invites a busy loop.
    for (const Case c : {Case{"silent line", false}, Case{"far end gone", true}}) {
        SCOPED_TRACE(c.what);
        if (c.hangUp)
            answer(8, [&](const Bytes&) { pty.closeMaster(); });
        uint16_t values[2] = {};
        const double cpuBefore = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(lib.MODBUS_READ(channel, 1, 40141, 2, values, nullptr), -1);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        // Most of the 1984 ms window: an earlier return would mean that the call gave up as soon
        // as the line was lost.
        EXPECT_GE(elapsed.count(), 1.5);
        // Compares processor time with elapsed time, so a slow machine does not matter: a loop
        // that polls without sleeping would use far more than a quarter.
        EXPECT_LT(threadCpuSeconds() - cpuBefore, elapsed.count() / 4) << "it spun";
        if (slave.joinable())
            slave.join();
        else // the silent line's request, which the next case's far end must not take for its own
            EXPECT_EQ(pty.read(8, 5s).size(), 8U) << "the request went out";
    }
}

TEST_F(ModbusMaster, ChannelsAreSharedPerPortAndReused) {
    RawPty second;
    RawPty third;
    PortPath port2{2, second.slavePath()};
    PortPath port10{10, third.slavePath()};
    // Counted with the fixture's channel and all three pseudo-terminals open, so the checks below
    // see just what MODBUS_OPEN and MODBUS_CLOSE add or remove.
    const int before = openDescriptorCount();

    EXPECT_EQ(lib.MODBUS_OPEN(1, kBaud, 2, 0), channel) << "same port, same speed";
    EXPECT_EQ(lib.MODBUS_OPEN(1, kBaud, 0, 99), channel) << "parity and extra are not compared";
    EXPECT_EQ(lib.MODBUS_OPEN(1, 19200, 2, 0), -1) << "same port, other speed";
    const int32_t onPort2 = lib.MODBUS_OPEN(2, 19200, 2, 0);
    EXPECT_GE(onPort2, 0);
    EXPECT_NE(onPort2, channel);
    const int32_t onPort10 = lib.MODBUS_OPEN(10, kBaud, 0, 0);
    EXPECT_GE(onPort10, 0);
    // One descriptor each for ports 2 and 10. The two further opens of port 1 and the refused one
    // have left none behind.
    EXPECT_EQ(openDescriptorCount(), before + 2);
    // The neighbours of the valid range: ports 1 and 10 are accepted above, 0 and 11 are not.
    for (const int32_t port : {0, 11, -1})
        EXPECT_EQ(lib.MODBUS_OPEN(port, kBaud, 2, 0), -1) << port;
    EXPECT_EQ(openDescriptorCount(), before + 2);

    lib.MODBUS_CLOSE(onPort2);
    EXPECT_EQ(openDescriptorCount(), before + 1);
    lib.MODBUS_CLOSE(onPort2); // a closed channel is left alone
    EXPECT_EQ(lib.MODBUS_OPEN(10, kBaud, 0, 0), onPort10);
    const int32_t reused = lib.MODBUS_OPEN(2, kBaud, 2, 0);
    EXPECT_EQ(reused, onPort2) << "the closed record is taken first";
    EXPECT_EQ(openDescriptorCount(), before + 2);

    // Requests on one channel leave the other's line alone.
    uint16_t value = 0;
    // Uses the record that was closed and taken again, so a line left over from its earlier use
    // would show here.
    ASSERT_EQ(lib.MODBUS_READ_NWAIT(reused, 1, 40613, 1, &value, nullptr), 0);
    EXPECT_EQ(second.read(8, 5s).size(), 8U);
    EXPECT_TRUE(pty.read(1, 100ms).empty());
    EXPECT_TRUE(third.read(1, 100ms).empty());

    lib.MODBUS_CLOSE(reused);
    lib.MODBUS_CLOSE(onPort10);
    lib.MODBUS_CLOSE(channel);
    // One below the start, because the fixture's own channel is closed here as well. The repeated
    // opens of port 1 did not add up: a single close releases it.
    EXPECT_EQ(openDescriptorCount(), before - 1);
}

TEST_F(ModbusMaster, PortHeldElsewhereCannotBeOpened) {
    RawPty other;
    PortPath port3{3, other.slavePath()};
    const int32_t handle = lib.INITSERIAL(3, kBaud, 8, 1, 2);
    ASSERT_GE(handle, 0);
    // Counted while the port is held, so the check below shows that the refused open gave back any
    // descriptor it had taken.
    const int before = openDescriptorCount();
    EXPECT_EQ(lib.MODBUS_OPEN(3, kBaud, 2, 0), -1);
    EXPECT_EQ(openDescriptorCount(), before);
    lib.CLOSESERIAL(handle);
    const int32_t ch = lib.MODBUS_OPEN(3, kBaud, 2, 0);
    EXPECT_GE(ch, 0);
    lib.MODBUS_CLOSE(ch);
}

TEST_F(ModbusMaster, RequestsThatCannotGoOutSendNothing) {
    // Large enough for the biggest count in the table, so a request wrongly let through could not
    // run past the array.
    std::array<uint16_t, 128> values{};
    uint16_t counter = 5;
    struct Case {
        const char* what;
        int32_t channel, count;
        bool withValues;
        int32_t slave = 1;
    };
    const Case cases[] = {
        {"negative channel", -1, 2, true},
        {"channel never opened", 57, 2, true},
        {"0 registers", channel, 0, true},
        {"128 registers", channel, 128, true},
        {"-3 registers", channel, -3, true},
        {"no value array", channel, 2, false},
        // Cut to one byte, these would reach slaves 0, 44 and 255.
        {"slave 256", channel, 2, true, 256},
        {"slave 300", channel, 2, true, 300},
        {"slave -1", channel, 2, true, -1},
        {"largest slave number", channel, 2, true, std::numeric_limits<int32_t>::max()},
        {"smallest slave number", channel, 2, true, std::numeric_limits<int32_t>::min()},
    };
    // Each entry goes through both the polled and the blocking calls, and all must refuse it with
    // -2. MODBUS_WAIT reports -2 too, since no request was ever under way.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t* array = c.withValues ? values.data() : nullptr;
        EXPECT_EQ(lib.MODBUS_READ_NWAIT(c.channel, c.slave, 40001, c.count, array, &counter), -2);
        EXPECT_EQ(lib.MODBUS_WRITE_NWAIT(c.channel, c.slave, 40001, c.count, array), -2);
        EXPECT_EQ(lib.MODBUS_READ(c.channel, c.slave, 40001, c.count, array, &counter), -2);
        EXPECT_EQ(lib.MODBUS_WRITE(c.channel, c.slave, 40001, c.count, array), -2);
        EXPECT_EQ(lib.MODBUS_WAIT(c.channel), -2);
        EXPECT_TRUE(nothingSent().empty());
        // A refused request leaves the counter alone, unlike one that was sent, which sets it to 0
        // at the start.
        EXPECT_EQ(counter, 5);
    }
    // Closing a channel number that does not exist must do nothing.
    lib.MODBUS_CLOSE(-1);
    lib.MODBUS_CLOSE(57);

    lib.MODBUS_CLOSE(channel);
    // The number of a closed channel is refused in the same way as one that was never opened.
    EXPECT_EQ(lib.MODBUS_READ_NWAIT(channel, 1, 40001, 1, values.data(), nullptr), -2);
    EXPECT_EQ(lib.MODBUS_WAIT(channel), -2);
    EXPECT_TRUE(nothingSent().empty());
}

TEST_F(ModbusMaster, SlaveNumbersZeroTo255GoOutAsTheyAre) {
    uint16_t value = 0;
    for (const int32_t slave : {0, 255}) {
        ASSERT_EQ(lib.MODBUS_READ_NWAIT(channel, slave, 40001, 1, &value, nullptr), 0);
        EXPECT_EQ(pty.read(8, 5s), framed({static_cast<std::uint8_t>(slave), 0x03, 0, 0, 0, 1}));
        // Sent while the read before it is still unanswered: a new request takes the place of the
        // pending one and is not turned away.
        ASSERT_EQ(lib.MODBUS_WRITE_NWAIT(channel, slave, 40001, 1, &value), 0);
        EXPECT_EQ(pty.read(11, 5s).front(), slave);
    }
}

TEST_F(ModbusMaster, TheLargestRequestsGoOut) {
    std::array<uint16_t, 127> values{};
    // 127 registers are the limit because the byte count has to fit in one byte: 254 = 0xFE does,
    // 256 would not. Register 70002 goes out as 30001 = 0x7531.
    ASSERT_EQ(lib.MODBUS_READ_NWAIT(channel, 1, 70002, 127, values.data(), nullptr), 0);
    EXPECT_EQ(pty.read(8, 5s), framed({0x01, 0x03, 0x75, 0x31, 0x00, 0x7F}));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<uint16_t>(0x0100 * i + i);
    ASSERT_EQ(lib.MODBUS_WRITE_NWAIT(channel, 9, 70002, 127, values.data()), 0);
    // 7 bytes of header, 254 of data and 2 of CRC make 263.
    const Bytes request = pty.read(263, 5s);
    ASSERT_EQ(request.size(), 263U);
    EXPECT_EQ(Bytes(request.begin(), request.begin() + 7),
              (Bytes{0x09, 0x10, 0x75, 0x31, 0x00, 0x7F, 0xFE}));
    // Each value holds its index in both bytes, so the high byte of the last register, number 126,
    // must be 126. That shows the data is complete and in its place.
    EXPECT_EQ(request[7 + 2 * 126], 126);
    EXPECT_TRUE(modbus::crcOk(request));
}

TEST_F(ModbusMaster, WaitBeforeAnyRequestAndAfterTheResult) {
    EXPECT_EQ(lib.MODBUS_WAIT(channel), -2) << "no request went out";
    std::array<uint16_t, 4> values{kUntouched, kUntouched, kUntouched, kUntouched};
    uint16_t counter = 0;
    answer(8, [&](const Bytes&) { pty.write(framed({0x01, 0x03, 0x04, 0, 1, 0, 2})); });
    ASSERT_EQ(lib.MODBUS_READ(channel, 1, 40001, 2, values.data(), &counter), 0);
    slave.join();
    // Asking again repeats the result and stores nothing further along the caller's array.
    pty.write(framed({0x01, 0x03, 0x04, 0, 3, 0, 4}));
    // Gives the stray answer time to arrive before the calls below, so that it really lies waiting
    // on the line when they are made.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(lib.MODBUS_WAIT(channel), 0);
    EXPECT_EQ(lib.MODBUS_WAIT(channel), 0);
    EXPECT_EQ(values, (std::array<uint16_t, 4>{1, 2, kUntouched, kUntouched}));
    EXPECT_EQ(counter, 2);
}

// The values array of a read is the caller's only until that read is over. Answers that come
// later, or that look like a read answer to a write, must never land in it.
TEST_F(ModbusMaster, OnlyTheRequestInFlightStoresValues) {
    std::array<uint16_t, 2> first{kUntouched, kUntouched};
    std::array<uint16_t, 2> second{kUntouched, kUntouched};
    ASSERT_EQ(lib.MODBUS_READ_NWAIT(channel, 1, 40001, 2, first.data(), nullptr), 0);
    // Replaces the first read, which has not been answered. From here on the library may store to
    // the second array alone.
    ASSERT_EQ(lib.MODBUS_READ_NWAIT(channel, 1, 40003, 2, second.data(), nullptr), 0);
    EXPECT_EQ(pty.read(16, 5s).size(), 16U);
    // Nothing in a read answer names the register, so this could belong to either request; it must
    // be credited to the latest one.
    pty.write(framed({0x01, 0x03, 0x04, 0, 7, 0, 8}));
    EXPECT_EQ(waitResult(channel), 0);
    EXPECT_EQ(first, (std::array<uint16_t, 2>{kUntouched, kUntouched}));
    EXPECT_EQ(second, (std::array<uint16_t, 2>{7, 8}));

    const uint16_t data[] = {1, 2};
    answer(13, [&](const Bytes&) { pty.write(framed({0x01, 0x03, 0x04, 0, 5, 0, 6})); });
    // The result is 0 because the function in an answer is not compared, but a write has no array
    // to fill, so the values 5 and 6 must be dropped.
    EXPECT_EQ(lib.MODBUS_WRITE(channel, 1, 40001, 2, data), 0);
    EXPECT_EQ(second, (std::array<uint16_t, 2>{7, 8}));
}

TEST_F(ModbusMaster, NoiseAndFloodsNeitherCrashNorOverrun) {
    // A fixed seed makes the same noise in each run, so a failure can be repeated. The bytes come
    // from bits 16 to 23, as the lowest bits of such a generator repeat after a few steps.
    std::uint32_t seed = 12345;
    const auto noise = [&seed](std::size_t n) {
        Bytes bytes(n);
        for (auto& b : bytes) {
            seed = seed * 1103515245U + 12345U;
            b = static_cast<std::uint8_t>(seed >> 16);
        }
        return bytes;
    };
    std::array<uint16_t, 3> values{kUntouched, kUntouched, kUntouched};
    for (int round = 0; round < 5; ++round) {
        answer(8, [&](const Bytes&) { pty.flood(noise(20000)); });
        const int32_t result = lib.MODBUS_READ(channel, 1, 40001, 2, values.data(), nullptr);
        slave.join();
        // Noise may happen to form a frame with some result of its own, so no exact value is
        // expected. Ruled out are -2 and -3: the request did go out, and a blocking call does not
        // end while pending.
        EXPECT_GE(result, -1);
        EXPECT_EQ(values[2], kUntouched);
    }
    // A flood of 0xFF, and the echo of the longest write followed by an answer announcing more
    // bytes than the reply buffer holds.
    answer(8, [&](const Bytes&) { pty.flood(Bytes(5000, 0xFF)); });
    // Bytes of 0xFF form no answer the library can use, and the unbroken stream must not keep the
    // call from ending.
    EXPECT_EQ(lib.MODBUS_READ(channel, 1, 40001, 2, values.data(), nullptr), -1);
    slave.join();
    EXPECT_EQ(values[2], kUntouched);
    // Writes the longest request, so the echo alone fills 263 bytes before the false answer
    // begins. That one announces 255 data bytes and is followed by 600.
    std::array<uint16_t, 127> data{};
    answer(263, [&](const Bytes& request) {
        pty.write(request);
        pty.flood(concat({0x01, 0x03, 0xFF}, noise(600)));
    });
    EXPECT_EQ(lib.MODBUS_WRITE(channel, 1, 70002, 127, data.data()), -1);
    slave.join();

    // The next request discards what is left and works.
    uint16_t value = 0;
    answer(8, [&](const Bytes&) { pty.write(framed({0x01, 0x03, 0x02, 0x04, 0x01})); });
    EXPECT_EQ(lib.MODBUS_READ(channel, 1, 40613, 1, &value, nullptr), 0);
    EXPECT_EQ(value, 0x0401);
}

TEST_F(ModbusMaster, RequestThatCannotBeWrittenFails) {
    // The far end goes before the request this time, so sending itself fails and the result is -2.
    // In the test of the sleeping calls it goes after the request has arrived, and there the
    // result is -1.
    pty.closeMaster();
    uint16_t values[1] = {kUntouched};
    EXPECT_EQ(lib.MODBUS_READ_NWAIT(channel, 1, 40001, 1, values, nullptr), -2);
    EXPECT_EQ(lib.MODBUS_WAIT(channel), -2);
    EXPECT_EQ(lib.MODBUS_READ(channel, 1, 40001, 1, values, nullptr), -2);
    EXPECT_EQ(values[0], kUntouched);
}

// Callers compare the numbers, so the names must keep them; every code reads as something.
TEST(ModbusLibrary, ResultCodesHaveTheirNumbersAndATextEach) {
    static_assert(VORTANMB32_OK == 0 && VORTANMB32_NO_ANSWER == -1 && VORTANMB32_NOT_SENT == -2 &&
                  VORTANMB32_PENDING == -3 && VORTANMB32_SLAVE_BUSY == 6);
    Library lib;
    ASSERT_TRUE(lib);
    // Codes without a name of their own, such as 9, share one text as long as they fit in the byte
    // an exception carries. 256 and -4 lie just outside the known numbers on either side.
    const std::pair<int32_t, std::string_view> cases[] = {
        {VORTANMB32_OK, "answer received"},
        {VORTANMB32_NO_ANSWER, "no answer or wrong CRC"},
        {VORTANMB32_NOT_SENT, "request not sent"},
        {VORTANMB32_PENDING, "answer not complete yet"},
        {VORTANMB32_ILLEGAL_DATA_ADDRESS, "illegal data address"},
        {VORTANMB32_SLAVE_BUSY, "slave busy"},
        {VORTANMB32_GATEWAY_TARGET_FAILED, "gateway target failed to respond"},
        {9, "exception from the slave"},
        {255, "exception from the slave"},
        {256, "unknown result"},
        {-4, "unknown result"},
        {std::numeric_limits<int32_t>::min(), "unknown result"},
    };
    for (const auto& [code, text] : cases) {
        const char* shown = lib.MODBUS_STRERROR(code);
        // Fatal, because building a string_view from a null pointer is undefined.
        ASSERT_NE(shown, nullptr) << code;
        EXPECT_EQ(std::string_view(shown), text) << code;
    }
}

// Stands outside the fixture on purpose: its Library would hold a second reference, and the one in
// the inner block would then not be the last.
TEST(ModbusLibrary, UnloadingClosesEveryPort) {
    RawPty pty;
    PortPath path{4, pty.slavePath()};
    const int before = openDescriptorCount();
    {
        // The channel is never closed by hand. Leaving the block drops the last reference, and
        // unloading has to close the port.
        Library lib;
        ASSERT_TRUE(lib);
        ASSERT_GE(lib.MODBUS_OPEN(4, kBaud, 2, 0), 0);
        EXPECT_EQ(openDescriptorCount(), before + 1);
    }
    EXPECT_EQ(openDescriptorCount(), before);
    Library lib;
    // Opened through the plain serial interface, which shares its ports with the Modbus one, so a
    // hold left over from the unloaded library would make it fail.
    const int32_t handle = lib.INITSERIAL(4, kBaud, 8, 1, 2);
    EXPECT_GE(handle, 0) << "the port is free again";
    lib.CLOSESERIAL(handle);
}

} // namespace
} // namespace serial_line_test
