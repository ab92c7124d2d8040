// Pure pieces of the serial line library: the reply's deadline, the tick count, settings. The
// reply reader it shares with the link server is tested in tests/protocol.
#include "line_rules.h"
#include "line_settings.h"
#include "tick_clock.h"

#include <gtest/gtest.h>
#include <limits>
#include <utility>

namespace vortanmb32 {
namespace {

TEST(ReplyWindow, IsCharacterTimesOfElevenBitsInWholeMilliseconds) {
    struct Case {
        std::int32_t extraChars, count, baud;
        std::uint32_t ms;
    };
    // The window is (extra + 2 x count + 28) x 11000 / baud, cut down to whole milliseconds: (10 +
    // 254 + 28) x 11000 / 56000 = 57.4 gives 57. The last case would overflow 32 bits and must
    // stop at the largest int32 value instead of wrapping.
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
        EXPECT_EQ(modbus::replyWindowMs(c.extraChars, c.count, c.baud), c.ms)
            << c.extraChars << " extra, " << c.count << " registers at " << c.baud;
}

TEST(TickCount, NeverRunsBackwards) {
    const std::uint32_t a = tickCount();
    const std::uint32_t b = tickCount();
    // Both ticks may fall in the same millisecond, so equal values must also count as not passed.
    EXPECT_FALSE(modbus::deadlinePassed(a, b));
}

TEST(FrameGap, MoreThanThreeAndAHalfCharactersInWholeMilliseconds) {
    struct Case {
        std::int32_t baud;
        std::uint32_t ms;
    };
    // 38500 / baud, rounded up: 1200 gives 32.08 and so 33. Speed 0 yields the value for 1 baud,
    // 38500, and must not divide by zero.
    const Case cases[] = {
        {9600, 5},  // 3.5 x 11 bits = 4.01 ms
        {19200, 3}, // 2.005 ms
        {38400, 2}, // 1.003 ms
        {56000, 1}, {115200, 1}, {1200, 33}, {0, 38500},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modbus::frameGapMs(c.baud), c.ms) << c.baud;
}

TEST(LineSettings, ArgumentsAsTheDriverGetsThem) {
    struct Case {
        std::int32_t dataBits, stopBits, parity;
        std::uint32_t byteSize;
        bool twoStopBits;
        Parity expected;
    };
    // The data bits count by their low byte, so 0x108 is 8. Here 2 alone selects two stop bits,
    // and parities other than 1 and 2 mean none.
    const Case cases[] = {
        {8, 1, 0, 8, false, Parity::None},       {7, 2, 1, 7, true, Parity::Odd},
        {5, 0, 2, 5, false, Parity::Even},       {6, 3, 3, 6, false, Parity::None},
        {0x108, -2, -1, 8, false, Parity::None},
    };
    for (const Case& c : cases) {
        const auto settings = lineSettings(9600, c.dataBits, c.stopBits, c.parity);
        // Must be fatal, because the lines below dereference the optional.
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->baud, 9600U);
        EXPECT_EQ(settings->dataBits, c.byteSize);
        EXPECT_EQ(settings->twoStopBits, c.twoStopBits);
        EXPECT_EQ(settings->parity, c.expected);
    }
    // Refused rather than corrected: speeds of zero or less, and data bits outside 5 to 8.
    for (const auto& [baud, dataBits] : {std::pair{0, 8}, {-1, 8}, {9600, 4}, {9600, 9}, {9600, 0}})
        EXPECT_FALSE(lineSettings(baud, dataBits, 1, 0)) << baud << " " << dataBits;
}

// For 56000 the limit lies between 57000, 1.8 % off and accepted, and 57600, 2.9 % off and
// refused, so the neighbouring standard speed does not pass for it.
TEST(LineSettings, SpeedReadBackWithinAUartsTolerance) {
    EXPECT_TRUE(speedMatches(9600, 9600));
    EXPECT_TRUE(speedMatches(56000, 55944));
    EXPECT_TRUE(speedMatches(56000, 57000));
    EXPECT_FALSE(speedMatches(56000, 57600));
    EXPECT_FALSE(speedMatches(56000, 38400));
    EXPECT_FALSE(speedMatches(9600, 0));
}

} // namespace
} // namespace vortanmb32
