/*
 * Pins how raw reply bytes become numbers. The single-value decoders take a byte span and a
 * 1-based position, and the tables check byte order, sign and what happens when bytes run out.
 * DecodeRegisterValues is then run on whole replies, where the register number selects the layout
 * and the count is passed along with the data. Short input has two outcomes, a 0 value or a
 * Subscript error, and which one applies depends on the decoder or register.
 */
#include "decoders.h"
#include "link_error.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace vortan;
using Bytes = std::vector<std::uint8_t>;

namespace {

using Decoder = double (*)(std::span<const std::uint8_t>, int);

// ADD_FAILURE does not throw, so a call that returns normally is reported and the test goes on. An
// exception of another type is not caught here and fails the test in GoogleTest itself.
void expectSubscriptError(auto&& call) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.number(), platform::Subscript);
    }
}

TEST(Decoders, ValuesAndMissingBytes) {
    // Position 1 is the first byte, 0x12. With five bytes the last full word starts at 4 and the
    // last full long at 2.
    const Bytes b{0x12, 0x34, 0x56, 0x78, 0xFF};
    const struct {
        const char* name;
        Decoder decode;
        int i;
        double expected;
    } cases[] = {
        {"WordBE", WordBE, 1, 0x1234},      {"WordBE", WordBE, 4, 0x78FF},
        {"WordBE", WordBE, 5, 0}, // one byte short
        {"WordLE", WordLE, 1, 0x3412},      {"WordLE", WordLE, 4, 0xFF78},
        {"WordLE", WordLE, 5, 0},           {"LongLE", LongLE, 1, 0x78563412},
        {"LongLE", LongLE, 2, 0xFF785634u},                               // unsigned
        {"LongLE", LongLE, 3, 0},           {"SingleBE", SingleBE, 3, 0}, // missing bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.decode(b, c.i), c.expected) << c.name << " at " << c.i;
}

// The value is sign * (1 + mantissa / 2^23) * 2^(exponent - 127) for each pattern here but all
// zeros. C0 20 00 00 has exponent 128 and mantissa fraction 0.25, so it gives -(1.25 * 2) = -2.5.
TEST(Decoders, SingleFollowsTheFormulaForEveryPattern) {
    const struct {
        Bytes be;
        double expected;
    } cases[] = {
        {{0x3F, 0x80, 0x00, 0x00}, 1.0},
        {{0xC0, 0x20, 0x00, 0x00}, -2.5},
        {{0x00, 0x00, 0x00, 0x00}, 0.0},
        {{0x80, 0x00, 0x00, 0x00}, -std::ldexp(1.0, -127)},                     // not -0
        {{0x00, 0x00, 0x00, 0x01}, std::ldexp(1.0 + std::ldexp(1, -23), -127)}, // not denormal
        {{0x7F, 0x80, 0x00, 0x00}, std::ldexp(1.0, 128)},                       // not infinity
        {{0xFF, 0xC0, 0x00, 0x00}, -std::ldexp(1.5, 128)},                      // not NaN
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SingleBE(c.be, 1), c.expected);
        const Bytes le{c.be.rbegin(), c.be.rend()};
        EXPECT_EQ(SingleLE(le, 1), c.expected);
    }
    EXPECT_EQ(SingleLE(Bytes{0xAA, 0x00, 0x00, 0x80, 0x3F}, 2), 1.0);
    // SingleLE raises the error on three bytes, where SingleBE above gives 0.
    expectSubscriptError([] { SingleLE(Bytes{0x00, 0x00, 0x80}, 1); });
    expectSubscriptError([] { WordBE(Bytes{1, 2}, 0); });
}

struct RegisterCase {
    std::int32_t reg;
    std::int32_t count;
    Bytes data;
    std::vector<RegisterValue> values;
};

TEST(Decoders, RegisterTable) {
    // Filling skipped positions with 0xAA makes a layout that reads one of them produce a visibly
    // wrong value.
    const std::uint8_t x = 0xAA; // bytes no value takes
    const RegisterCase cases[] = {
        {40613, 1, {0x07, 0x15}, {0x0715 * 1.0}},
        {40001, 3, {0, 1, 0x12, 0x34, 0xFF, 0xFF}, {1.0, 4660.0, 65535.0}},
        {40001, 2, {0, 1}, {1.0, 0.0}}, // short reply: missing words are 0
        {70002, 2, {0x34, 0x12, 0x01, 0x00}, {4660.0, 1.0}},
        {70005, 1, {0x01, 0x02, x, x, 0x03, 0x04}, {258.0, 772.0}},
        {70007, 1, {0x01, 0x02}, {258.0}},
        {70014, 1, {0x00, 0x21}, {33.0}},
        {70008, 2, {0x41, 0x42, 0x00, 0x43}, {std::uint8_t{0x41}, std::uint8_t{0x42}}},
        {70011, 1, {0x31, 0x32}, {std::uint8_t{0x31}, std::uint8_t{0x32}}}, // no zero byte
        {70016, 2, {0x00, 0x41, 0x42, 0x43}, {}},
        {70012, 1, {x, 0x05}, {std::uint8_t{5}}},
        {70013, 1, {x, x, 1, 0, 0, 0, 0, 0, 0, 0x80}, {1.0, 2147483648.0}},
        {70015, 3, {0x78, 0x56, 0x34, 0x12, 0x34, 0x12}, {305419896.0, 4660.0}},
        {70017, 1, {0x04, 0x15}, {std::uint8_t{4}, std::uint8_t{0x15}}},
        {70006,
         10,
         {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0, 0x00, 0x00,
          0x00, 0x00, 0x34, 0x12, 0x02, 0x07, 0x00, 0x00, 0x00, 0x40},
         {1.0, -2.5, 0.0, 4660.0, false, true, std::uint8_t{7}, 2.0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeRegisterValues(c.reg, c.count, c.data), c.values) << "register " << c.reg;

    // Registers whose layout needs the bytes fail on a short reply.
    expectSubscriptError([] { DecodeRegisterValues(70006, 10, Bytes(16, 0)); });
    // Register 70012 takes its value from the second byte, so a single byte is too short.
    expectSubscriptError([] { DecodeRegisterValues(70012, 1, Bytes{1}); });
    expectSubscriptError([] { DecodeRegisterValues(70017, 1, Bytes{1}); });
}

} // namespace
