// The window's number reader and its rounding.
#include "get_val.h"

#include <gtest/gtest.h>
#include <string_view>

namespace {

// The table fixes the accepted grammar: blanks are skipped even between digits (" 1 2" is 12), a
// comma serves as decimal point and a second one ends the number, D or E starts an exponent.
// &HFFFF is read as a signed 16-bit value, -1, but &H10000 is 65536. A number too large for a
// double, 1e400, gives 0.
TEST(GetVal, ReadsTheNumberAtTheStart) {
    struct Case {
        std::string_view text;
        double value;
    };
    const Case cases[] = {
        {"9600", 9600},  {"", 0},
        {"12abc", 12},   {"2,5", 2.5},
        {"x1", 0},       {"-2,5", -2.5},
        {" 1 2", 12},    {"1,5,7", 1.5},
        {"&HFF", 255},   {"&hff", 255},
        {"&HFFFF", -1},  {"&H10000", 65536},
        {"&O17", 15},    {"&O177777", 65535},
        {"1.5D2", 150},  {"1E3", 1000},
        {"2d-1", 0.2},   {"1E", 1},
        {"1e400", 0},    {".5", 0.5},
        {"+7 bytes", 7}, {"\t\n42", 42},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(settings::GetVal(c.text), c.value) << '"' << c.text << '"';
}

TEST(GetVal, RoundsHalvesToEvenAndHoldsTheRange) {
    struct Case {
        double x;
        std::int16_t int16;
        std::int32_t int32;
    };
    // 40000 is cut to 32767 in 16 bits but fits in 32. The lowest int32 is written as a difference
    // because 2147483648 does not fit an int.
    const Case cases[] = {
        {2.5, 2, 2},
        {3.5, 4, 4},
        {-2.5, -2, -2},
        {0.5, 0, 0},
        {1.4999, 1, 1},
        {9600.6, 9601, 9601},
        {40000, 32767, 40000},
        {-1e12, -32768, -2147483647 - 1},
        {1e12, 32767, 2147483647},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settings::RoundClampedInt16(c.x), c.int16) << c.x;
        EXPECT_EQ(settings::RoundClampedInt32(c.x), c.int32) << c.x;
    }
}

} // namespace
