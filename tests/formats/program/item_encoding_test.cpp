/*
 * Holds the encoders of program items, and the text helpers beside them, to exact results. Most
 * tests walk a local table that pairs an input with the bytes or number expected of it. Encoders
 * that return fixed arrays go through bytes(), so that arrays of two and four bytes compare with
 * the same vector type. Failing inputs go through errorOf(), which turns a thrown error into a
 * number that can be compared like any other result.
 */
#include "item_encoding.h"
#include "link_error.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace {

// Parentheses or braces make no difference here: iterators do not convert to bytes, so the braces
// choose the vector's range constructor and copy N elements.
template <std::size_t N> Bytes bytes(const std::array<std::uint8_t, N>& a) {
    return {a.begin(), a.end()};
}

// The number a thrown error carries; 0 when nothing is thrown.
template <typename F> std::int32_t errorOf(F&& f) {
    // Only a ServerError is turned into a number; an exception of another type escapes and fails
    // the test. Platform faults such as Overflow are expected to arrive this way too.
    try {
        f();
    } catch (const vortan::ServerError& e) {
        return e.number();
    }
    return 0;
}

constexpr std::int32_t kOverflow = vortan::platform::Overflow;
constexpr std::int32_t kDatafileCorrupt = vortan::kLinkErrorBase + 33;

// The range is judged after rounding, not before. So 255.4 becomes 255 and fits, while 255.5 goes
// to the even 256 and overflows; -0.5 becomes 0 and fits, while -0.6 becomes -1 and overflows.
TEST(EncodeByte, RoundsHalvesToEvenWithinOneByte) {
    const struct {
        double x;
        int byte; // -1: overflow
    } cases[] = {{0, 0},       {255, 255},  {2.5, 2},  {3.5, 4},  {254.5, 254},
                 {255.4, 255}, {255.5, -1}, {256, -1}, {-0.5, 0}, {-0.6, -1}};
    for (const auto& c : cases) {
        if (c.byte < 0)
            EXPECT_EQ(errorOf([&] { vortan::EncodeByte(c.x); }), kOverflow) << c.x;
        else
            EXPECT_EQ(vortan::EncodeByte(c.x)[0], c.byte) << c.x;
    }
}

// Unlike a byte, a word or long never overflows in these cases: bits above its width are dropped.
// 65536 is 0x10000, so its word is 0 and its long has a 1 in the third byte. 1e300 is a multiple
// of a huge power of two, which leaves its low 32 bits at zero.
TEST(EncodeWordAndLong, LowBitsInTwosComplement) {
    const struct {
        double x;
        Bytes word;
        Bytes lng;
    } cases[] = {
        {-1, {0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {65536, {0, 0}, {0, 0, 1, 0}},
        {-2, {0xFE, 0xFF}, {0xFE, 0xFF, 0xFF, 0xFF}},
        {0x12345678, {0x78, 0x56}, {0x78, 0x56, 0x34, 0x12}},
        {4294967296.0 + 5, {5, 0}, {5, 0, 0, 0}},
        {-2147483648.0, {0, 0}, {0, 0, 0, 0x80}},
        {1e300, {0, 0}, {0, 0, 0, 0}},
        {2.5, {2, 0}, {2, 0, 0, 0}}, // fractions round, halves to even
        {-2.5, {0xFE, 0xFF}, {0xFE, 0xFF, 0xFF, 0xFF}},
        {7.6, {8, 0}, {8, 0, 0, 0}},
    };
    // One value goes through both encoders, which shows that the word is the low half of the long.
    for (const auto& c : cases) {
        EXPECT_EQ(bytes(vortan::EncodeWord(c.x)), c.word) << c.x;
        EXPECT_EQ(bytes(vortan::EncodeLong(c.x)), c.lng) << c.x;
    }
}

// The lowest byte comes first: 1 is 0x3F800000 and is written 00 00 80 3F. 0x1p-126 is the
// smallest normal single, 0x00800000.
TEST(EncodeFloat, SinglePrecisionBytes) {
    const struct {
        double x;
        Bytes bytes;
    } cases[] = {
        {1, {0x00, 0x00, 0x80, 0x3F}},   {-2, {0x00, 0x00, 0x00, 0xC0}},
        {0.1, {0xCD, 0xCC, 0xCC, 0x3D}}, {0, {0, 0, 0, 0}},
        {0x1p-29, {0, 0, 0, 0x31}}, // a power of two whose logarithm ratio falls below 29
        {0x1p-126, {0, 0, 0x80, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bytes(vortan::EncodeFloat(c.x)), c.bytes) << c.x;
}

TEST(EncodeFloat, AgreesWithTheMachineOnRepresentableValues) {
    // The walk runs from the smallest normal value up to just below infinity. Its step is odd, so
    // the low mantissa bits change along with the exponent.
    for (std::uint32_t bits = 0x00800000; bits < 0x7F800000; bits += 0x00012345) {
        for (const std::uint32_t sign : {0U, 0x80000000U}) {
            const std::uint32_t want = bits | sign;
            float f = 0;
            // Copying the bits gives the float with exactly this pattern; widening it to double
            // for the call loses nothing.
            std::memcpy(&f, &want, 4);
            const auto got = vortan::EncodeFloat(f);
            std::uint32_t gotBits = 0;
            std::memcpy(&gotBits, got.data(), 4); // little-endian host
            // ASSERT ends the test at the first mismatch, where EXPECT could report thousands.
            ASSERT_EQ(gotBits, want) << f;
        }
    }
}

// Single precision ends near 3.4e38, so 1e39 is refused with either sign. 1e-39 lies below the
// smallest normal value and is refused too, not flushed to 0.
TEST(EncodeFloat, OutOfRangeAndRoundingFaults) {
    EXPECT_EQ(errorOf([] { vortan::EncodeFloat(1e39); }), kDatafileCorrupt);
    EXPECT_EQ(errorOf([] { vortan::EncodeFloat(-1e39); }), kDatafileCorrupt);
    EXPECT_EQ(errorOf([] { vortan::EncodeFloat(1e-39); }), kDatafileCorrupt);
    // Just below 2: the mantissa's lowest byte rounds up to 256 and is not carried.
    EXPECT_EQ(errorOf([] { vortan::EncodeFloat(2.0 - 0x1p-30); }), kOverflow);
}

// Odd numbers go towards positive infinity, so -3 becomes -2 and not -4. The largest 32-bit
// integer is odd and has no even number above it in range.
TEST(RoundUpEven, OddGoesUp) {
    EXPECT_EQ(vortan::RoundUpEven(7), 8);
    EXPECT_EQ(vortan::RoundUpEven(8), 8);
    EXPECT_EQ(vortan::RoundUpEven(-3), -2);
    EXPECT_EQ(vortan::RoundUpEven(0), 0);
    EXPECT_EQ(errorOf([] { vortan::RoundUpEven(2147483647); }), kOverflow);
}

// Reading starts at the first quote, whatever stands before it, and ends at the next unescaped
// quote or the end of the line; a zero byte is then added. A backslash with three digits is one
// byte in decimal, not octal: \065 is 65, the letter A. A backslash that starts no known escape
// stays as it is.
TEST(ParseTextLiteral, EscapesAndEnds) {
    const struct {
        std::string line;
        Bytes bytes;
    } cases[] = {
        {R"(TEXT "AB\"C\\D\065")", {0x41, 0x42, 0x22, 0x43, 0x5C, 0x44, 0x41, 0}},
        {R"(TEXT "")", {0}},
        {R"(TEXT "a b" "c")", {'a', ' ', 'b', 0}},
        {R"(TEXT "unterminated)", {'u', 'n', 't', 'e', 'r', 'm', 'i', 'n', 'a', 't', 'e', 'd', 0}},
        {R"(TEXT "\013\010")", {13, 10, 0}},
        {R"(TEXT "\n\12")", {'\\', 'n', '\\', '1', '2', 0}}, // no number of three characters
        {R"(TEXT "\12"")", {'\\', '1', '2', 0}},
        {R"(TEXT "\255\000")", {255, 0, 0}},
        {"TEXT \"\xE9\x01\"", {0xE9, 0x01, 0}},
        {R"(x"y)", {'y', 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vortan::ParseTextLiteral(c.line), c.bytes) << c.line;
    // 256 is the first number of three digits that no byte holds. A line without a quote has no
    // literal to read and is an invalid argument, not an empty text.
    EXPECT_EQ(errorOf([] { vortan::ParseTextLiteral(R"(TEXT "\256")"); }), kOverflow);
    EXPECT_EQ(errorOf([] { vortan::ParseTextLiteral("TEXT abc"); }),
              vortan::platform::InvalidArgument);
}

// The count is the separators plus one, so an empty line has one field. A single tab turns commas
// into plain text: "a,b\tc" has two fields. The result must fit 16 signed bits: 32766 commas give
// 32767, and one more overflows.
TEST(CountFields, TabsElseCommas) {
    EXPECT_EQ(vortan::CountFields(""), 1);
    EXPECT_EQ(vortan::CountFields("a,b,c"), 3);
    EXPECT_EQ(vortan::CountFields("a,b\tc"), 2);
    EXPECT_EQ(vortan::CountFields("name\t"), 2);
    EXPECT_EQ(vortan::CountFields(std::string(32766, ',')), 32767);
    EXPECT_EQ(errorOf([] { vortan::CountFields(std::string(32767, ',')); }), kOverflow);
}

TEST(BytesToString, EveryByteOneCharacter) {
    // The zero in the middle shows that the length comes from the vector. The expected string
    // needs its explicit 3 for the same reason.
    const Bytes b{'A', 0, 0xFF};
    EXPECT_EQ(vortan::BytesToString(b), std::string("A\0\xFF", 3));
    EXPECT_EQ(vortan::BytesToString(std::uint8_t{0x41}), "A");
}

} // namespace
