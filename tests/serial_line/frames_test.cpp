// Pure pieces of the serial line library: reply assembly, deadlines, settings, device names.
#include "device_path.h"
#include "line_settings.h"
#include "modbus_reply.h"
#include "tick_clock.h"

#include <array>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace vortanmb32 {
namespace {

TEST(ReplyWindow, IsCharacterTimesOfElevenBitsInWholeMilliseconds) {
    struct Case {
        std::int32_t extraChars, count, baud;
        std::uint32_t ms;
    };
    const Case cases[] = {
        {0, 2, 9600, 36}, // (0 + 4 + 28) x 11000 / 9600 = 36.67
        {0, 1, 9600, 34},
        {10, 127, 56000, 57},
        {0, 2, 2400, 146},
        {-1000, 2, 9600, 0}, // a deadline already due, never one far in the future
        {std::numeric_limits<std::int32_t>::max(), 127, 300,
         static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())},
    };
    for (const Case& c : cases)
        EXPECT_EQ(replyWindowMs(c.extraChars, c.count, c.baud), c.ms)
            << c.extraChars << " extra, " << c.count << " registers at " << c.baud;
}

TEST(TickDeadline, HoldsAcrossTheWrapOfTheTickCount) {
    const std::uint32_t start = 0xFFFFFFF0U;
    const std::uint32_t deadline = start + 36; // wraps to 0x14
    EXPECT_FALSE(deadlinePassed(start, deadline));
    EXPECT_FALSE(deadlinePassed(deadline, deadline));
    EXPECT_TRUE(deadlinePassed(deadline + 1, deadline));
    EXPECT_EQ(millisecondsLeft(start, deadline), 36);
    EXPECT_EQ(millisecondsLeft(deadline + 5, deadline), -5);
    const std::uint32_t a = tickCount();
    const std::uint32_t b = tickCount();
    EXPECT_FALSE(deadlinePassed(a, b));
}

std::vector<std::uint8_t> framed(std::vector<std::uint8_t> bytes) {
    bytes.resize(bytes.size() + 2);
    modbus::setCrc(bytes);
    return bytes;
}

const std::vector<std::uint8_t> kRequest = framed({0x01, 0x03, 0x00, 0x8C, 0x00, 0x02});
const std::vector<std::uint8_t> kAnswer = framed({0x01, 0x03, 0x04, 0x00, 0x15, 0x00, 0x0A});

ReplyFrame collect(const std::vector<std::uint8_t>& sent,
                   const std::vector<std::uint8_t>& received) {
    ReplyFrame frame;
    frame.start(sent);
    for (std::uint8_t b : received) {
        if (frame.complete())
            break;
        frame.add(b);
    }
    return frame;
}

TEST(ReplyFrame, FindsTheAnswerWithAndWithoutTheLinesEcho) {
    std::vector<std::uint8_t> echoed = kRequest;
    echoed.insert(echoed.end(), kAnswer.begin(), kAnswer.end());
    for (const auto& received : {kAnswer, echoed}) {
        const ReplyFrame frame = collect(kRequest, received);
        ASSERT_TRUE(frame.complete());
        EXPECT_EQ(frame.echoPending(), received.size() > kAnswer.size());
        const std::span<const std::uint8_t> answer = frame.answer();
        EXPECT_TRUE(std::equal(answer.begin(), answer.end(), kAnswer.begin(), kAnswer.end()));
        EXPECT_EQ(answerResult(answer), 0);
        ASSERT_EQ(readValueCount(answer, 2), 2U);
        EXPECT_EQ(readValue(answer, 0), 0x15);
        EXPECT_EQ(readValue(answer, 1), 0x0A);
    }
}

TEST(ReplyFrame, ExpectedLengthFollowsWhatHasArrived) {
    ReplyFrame frame;
    frame.start(kRequest);
    EXPECT_EQ(frame.ExpectedReplyLength(), 8U + 8U); // could still be the echo
    frame.add(0x01);
    frame.add(0x83); // differs from the request: no echo
    EXPECT_FALSE(frame.echoPending());
    EXPECT_EQ(frame.ExpectedReplyLength(), 8U);
    frame.add(0x02);
    EXPECT_EQ(frame.ExpectedReplyLength(), 5U);

    frame.start(kRequest);
    for (std::uint8_t b : {0x01, 0x03, 0x7C})
        frame.add(b);
    EXPECT_EQ(frame.ExpectedReplyLength(), 8U) << "the byte count counts from the fourth byte on";
    frame.add(0x00);
    EXPECT_EQ(frame.ExpectedReplyLength(), 5U + 0x7C);
}

TEST(ReplyFrame, ResultsOfAnswers) {
    struct Case {
        std::vector<std::uint8_t> answer;
        std::int32_t result;
    };
    std::vector<std::uint8_t> badCrc = kAnswer;
    badCrc.at(badCrc.size() - 1) ^= 0x01;
    const Case cases[] = {
        {kAnswer, 0},
        {framed({0x01, 0x83, 0x02}), 2},
        {framed({0x01, 0x90, 0x06}), 6},
        {framed({0x01, 0x10, 0x00, 0x00, 0x00, 0x02}), 0},
        {badCrc, -1},
        {{}, -1},
        {{0x01}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answerResult(c.answer), c.result) << testing::PrintToString(c.answer);
}

TEST(ReplyFrame, StoresNoMoreValuesThanAskedOrReceived) {
    const std::vector<std::uint8_t> three = framed({0x01, 0x03, 0x06, 0, 1, 0, 2, 0, 3});
    EXPECT_EQ(readValueCount(three, 2), 2U);
    EXPECT_EQ(readValueCount(three, 5), 3U);
    EXPECT_EQ(readValueCount(framed({0x01, 0x10, 0x00, 0x00, 0x00, 0x02}), 2), 0U);
    EXPECT_EQ(readValueCount(framed({0x01, 0x83, 0x02}), 2), 0U);
    // A byte count claiming more than arrived, as in a frame cut off at the buffer's end.
    const std::vector<std::uint8_t> cut = {0x01, 0x03, 0xFE, 0, 1, 0, 2, 0xAA, 0xBB};
    EXPECT_EQ(readValueCount(cut, 127), 2U);
}

TEST(ReplyFrame, NeverHoldsMoreThanItsBuffer) {
    std::vector<std::uint8_t> longWrite(modbus::writeRequestLength(127));
    std::vector<std::uint8_t> data(254, 0x5A);
    modbus::buildWriteRequest(longWrite, 1, 40001, 127, data);
    // The echo, then an answer announcing 255 bytes: more than the buffer holds.
    std::vector<std::uint8_t> received = longWrite;
    received.insert(received.end(), {0x01, 0x03, 0xFF});
    received.resize(received.size() + 400, 0x33);
    ReplyFrame frame;
    frame.start(longWrite);
    for (std::uint8_t b : received)
        frame.add(b);
    EXPECT_TRUE(frame.full());
    EXPECT_EQ(frame.replyLength(), kFrameCapacity);
    EXPECT_FALSE(frame.complete());
    EXPECT_EQ(frame.answer().size(), kFrameCapacity - longWrite.size());
    EXPECT_EQ(answerResult(frame.answer()), -1);
}

TEST(LineSettings, ArgumentsAsTheDriverGetsThem) {
    struct Case {
        std::int32_t dataBits, stopBits, parity;
        std::uint32_t byteSize;
        bool twoStopBits;
        Parity expected;
    };
    const Case cases[] = {
        {8, 1, 0, 8, false, Parity::None},       {7, 2, 1, 7, true, Parity::Odd},
        {5, 0, 2, 5, false, Parity::Even},       {6, 3, 3, 6, false, Parity::None},
        {0x108, -2, -1, 8, false, Parity::None},
    };
    for (const Case& c : cases) {
        const auto settings = lineSettings(9600, c.dataBits, c.stopBits, c.parity);
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->baud, 9600U);
        EXPECT_EQ(settings->dataBits, c.byteSize);
        EXPECT_EQ(settings->twoStopBits, c.twoStopBits);
        EXPECT_EQ(settings->parity, c.expected);
    }
    for (const auto& [baud, dataBits] : {std::pair{0, 8}, {-1, 8}, {9600, 4}, {9600, 9}, {9600, 0}})
        EXPECT_FALSE(lineSettings(baud, dataBits, 1, 0)) << baud << " " << dataBits;
}

TEST(LineSettings, SpeedReadBackWithinAUartsTolerance) {
    EXPECT_TRUE(speedMatches(9600, 9600));
    EXPECT_TRUE(speedMatches(56000, 55944));
    EXPECT_TRUE(speedMatches(56000, 57000));
    EXPECT_FALSE(speedMatches(56000, 57600));
    EXPECT_FALSE(speedMatches(56000, 38400));
    EXPECT_FALSE(speedMatches(9600, 0));
}

class DevicePath : public ::testing::Test {
protected:
    void TearDown() override { ::unsetenv("VORTANMB32_COM7"); }

    static std::string path(std::int32_t port) {
        std::array<char, 64> out{};
        return devicePath(port, out) ? std::string(out.data()) : std::string("(none)");
    }
};

TEST_F(DevicePath, EnvironmentFirstThenTtyS) {
    ::unsetenv("VORTANMB32_COM7");
    EXPECT_EQ(path(1), "/dev/ttyS0");
    EXPECT_EQ(path(7), "/dev/ttyS6");
    EXPECT_EQ(path(99), "/dev/ttyS98");
    ::setenv("VORTANMB32_COM7", "/dev/pts/9", 1);
    EXPECT_EQ(path(7), "/dev/pts/9");
    ::setenv("VORTANMB32_COM7", "", 1);
    EXPECT_EQ(path(7), "/dev/ttyS6");
    for (const std::int32_t port : {0, -1, 100, std::numeric_limits<std::int32_t>::min()})
        EXPECT_EQ(path(port), "(none)") << port;
    ::setenv("VORTANMB32_COM7", std::string(100, 'x').c_str(), 1);
    EXPECT_EQ(path(7), "(none)") << "a path longer than the buffer is refused, not cut";
}

} // namespace
} // namespace vortanmb32
