// Value encoders and text helpers of program files and the name cache: the bytes that one
// item of a section body puts into drive memory, least significant byte first. Errors are the
// platform's overflow and invalid-argument errors and "Datafile corrupt".
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vortan {

// x rounded (halves to even) to a 32-bit signed integer; the overflow error when it does not
// fit or is not a number.
std::int32_t RoundToInt32(double x);

// A result of 32-bit address and size arithmetic; the overflow error when it does not fit.
std::int32_t CheckedInt32(std::int64_t n);

// n + 1 when n is odd, else n; the overflow error for the largest 32-bit value.
std::int32_t RoundUpEven(std::int32_t n);

// One byte: x rounded (halves to even); the overflow error outside 0 to 255.
std::array<std::uint8_t, 1> EncodeByte(double x);

// The low 16 or 32 bits of x rounded (halves to even), in two's complement; higher bits are
// dropped, so 65536 gives 00 00 and -1 gives FF FF. The overflow error only when x is not a
// finite number.
std::array<std::uint8_t, 2> EncodeWord(double x);
std::array<std::uint8_t, 4> EncodeLong(double x);

// IEEE 754 single precision built from sign, exponent and a mantissa cut into bytes, the
// lowest byte rounded half up without carrying into the next: "Datafile corrupt" (error 33)
// when the exponent does not fit, the overflow error when the lowest byte rounds to 256.
std::array<std::uint8_t, 4> EncodeFloat(double x);

// The bytes of the double-quoted text on a TEXT line, then a zero byte. The text runs from
// the line's first double quote to the next one not escaped, or to the end of the line.
// Escapes: \\ and \" give a backslash and a quote; a backslash and three characters that
// together are a number (\013) give one byte of that value, above 255 (or below 0) the
// overflow error; any other backslash is itself. The invalid-argument error when the line
// holds no double quote.
std::vector<std::uint8_t> ParseTextLiteral(std::string_view line);

// 1 plus the number of separators in line: tabs if it holds one, else commas. The overflow
// error beyond 32767.
std::int16_t CountFields(std::string_view line);

// The characters whose codes are the bytes, in order.
std::string BytesToString(std::span<const std::uint8_t> bytes);
std::string BytesToString(std::uint8_t byte);

} // namespace vortan
