/*
 * Turns numbers and quoted text into the little-endian bytes that go into drive memory, and guards
 * the integer arithmetic done on addresses and sizes. Fractional input to the integer encoders is
 * rounded half to even before it is range-checked or cut up, while a float is put together by hand
 * from sign, exponent and mantissa. No state is kept between calls, and bad input ends in a throw,
 * so a caller gets a full result or none. Numeric escapes in text go through the same byte encoder
 * as plain values.
 */
#include "item_encoding.h"

#include "link_error.h"
#include "number_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vortan {

namespace {

// The low bytes of an integral x, least significant first: each step takes x modulo 256 and
// moves on with what is above it, so negative values come out in two's complement.
template <std::size_t N> std::array<std::uint8_t, N> lowBytes(double x) {
    // Infinity or NaN would leave no valid remainder below, and casting such a value to a byte is
    // undefined.
    if (!std::isfinite(x))
        throw platform::error(platform::Overflow);
    x = RoundHalfEven(x);
    std::array<std::uint8_t, N> bytes{};
    for (auto& byte : bytes) {
        // floor goes towards minus infinity, so b is 0 to 255 for negative x too: -2 gives q = -1
        // and b = 254, then x = -1 gives 255, hence FE FF.
        const double q = std::floor(x / 256.0);
        const double b = x - 256.0 * q;
        byte = static_cast<std::uint8_t>(b);
        x = (x - b) / 256.0;
    }
    return bytes;
}

bool isDigit(char c, int radix) {
    if (radix == 8)
        return c >= '0' && c <= '7';
    if (radix == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
        return true;
    return c >= '0' && c <= '9';
}

// Whether the whole of text is one number: a sign, digits and one point, or "&H"/"&O" and
// digits of that radix.
bool isWholeNumber(std::string_view text) {
    // A bare "&H" is too short for this branch and is refused by the decimal scan at its '&'.
    if (text.size() >= 3 && text[0] == '&') {
        // Clearing bit 0x20 turns a lower-case letter into upper case, so "&h" and "&H" read
        // alike.
        const char r = static_cast<char>(text[1] & ~0x20);
        const int radix = r == 'H' ? 16 : r == 'O' ? 8 : 0;
        return radix != 0 && std::all_of(text.begin() + 2, text.end(),
                                         [radix](char c) { return isDigit(c, radix); });
    }
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        text.remove_prefix(1);
    bool digit = false;
    bool point = false;
    for (const char c : text) {
        if (c == '.' && !point)
            point = true;
        else if (isDigit(c, 10))
            digit = true;
        else
            return false;
    }
    // A sign or a point without a digit is not a number.
    return digit;
}

} // namespace

std::int32_t RoundToInt32(double x) {
    const double r = RoundHalfEven(x);
    // Negated so that NaN, which fails every comparison, throws as well.
    if (!(r >= std::numeric_limits<std::int32_t>::min() &&
          r <= std::numeric_limits<std::int32_t>::max()))
        throw platform::error(platform::Overflow);
    return static_cast<std::int32_t>(r);
}

// Takes 64 bits so that a sum of 32-bit values reaches the range test before it can wrap.
std::int32_t CheckedInt32(std::int64_t n) {
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max())
        throw platform::error(platform::Overflow);
    return static_cast<std::int32_t>(n);
}

std::int32_t RoundUpEven(std::int32_t n) {
    // The remainder of a negative odd n is -1, so the test is against 0: -3 becomes -2.
    if (n % 2 == 0)
        return n;
    if (n == std::numeric_limits<std::int32_t>::max())
        throw platform::error(platform::Overflow);
    return n + 1;
}

std::array<std::uint8_t, 1> EncodeByte(double x) {
    const double r = RoundHalfEven(x);
    // Tested after rounding: 255.4 passes as 255, while 255.5 rounds to 256 and is refused.
    if (!(r >= 0.0 && r <= 255.0))
        throw platform::error(platform::Overflow);
    return {static_cast<std::uint8_t>(r)};
}

std::array<std::uint8_t, 2> EncodeWord(double x) {
    return lowBytes<2>(x);
}

std::array<std::uint8_t, 4> EncodeLong(double x) {
    return lowBytes<4>(x);
}

std::array<std::uint8_t, 4> EncodeFloat(double x) {
    // Zero has no exponent to take below; negative zero also lands here and loses its sign.
    if (x == 0.0)
        return {};
    if (!std::isfinite(x))
        throw LinkError(err::DatafileCorrupt);
    const double s = x < 0 ? 1.0 : 0.0;
    const double a = std::fabs(x);
    // The exact binary exponent: ln a / ln 2 computed in floating point falls just below a
    // whole number for some powers of two (2^-29) and would refuse them.
    const int e = std::ilogb(a);
    const double m = std::ldexp(a, -e) - 1.0;
    const int E = e + 127;
    if (!(m >= 0.0 && m < 1.0 && E >= 0 && E <= 255))
        throw LinkError(err::DatafileCorrupt);
    // The exponent straddles two bytes: its upper seven bits sit below the sign, its lowest bit
    // tops the next byte. For -6.5, e = 2, m = 0.625 and E = 129, so b4 = 64 + 128 = C0, b3 = 128
    // + 80 = D0 and the result is 00 00 D0 C0.
    const double b4 = E / 2 + 128.0 * s;
    const double b3 = (E % 2) * 128.0 + std::floor(128.0 * m);
    const double f = 128.0 * m - std::floor(128.0 * m);
    const double b2 = std::floor(256.0 * f);
    const double g = 256.0 * f - b2;
    const double b1 = std::floor(256.0 * g + 0.5);
    if (b1 >= 256.0)
        throw platform::error(platform::Overflow);
    return {static_cast<std::uint8_t>(b1), static_cast<std::uint8_t>(b2),
            static_cast<std::uint8_t>(b3), static_cast<std::uint8_t>(b4)};
}

std::vector<std::uint8_t> ParseTextLiteral(std::string_view line) {
    const auto open = line.find('"');
    if (open == std::string_view::npos)
        throw platform::error(platform::InvalidArgument);
    std::vector<std::uint8_t> bytes;
    const std::string_view text = line.substr(open + 1);
    std::size_t i = 0;
    while (i < text.size() && text[i] != '"') {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
            bytes.push_back(static_cast<std::uint8_t>(text[i + 1]));
            i += 2;
        } else if (c == '\\' && i + 3 < text.size() && isWholeNumber(text.substr(i + 1, 3))) {
            // A quote among the three characters fails the number test, so an escape cannot
            // swallow the end of the literal.
            bytes.push_back(EncodeByte(ReadNumber(text.substr(i + 1, 3)))[0]);
            i += 4;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(c));
            ++i;
        }
    }
    bytes.push_back(0);
    return bytes;
}

// Separators inside quotes count like others, and an empty line gives 1.
std::int16_t CountFields(std::string_view line) {
    const char separator = line.find('\t') != std::string_view::npos ? '\t' : ',';
    const auto count = std::count(line.begin(), line.end(), separator);
    if (count >= std::numeric_limits<std::int16_t>::max())
        throw platform::error(platform::Overflow);
    return static_cast<std::int16_t>(count + 1);
}

// The length comes from the span, so zero bytes are kept.
std::string BytesToString(std::span<const std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string BytesToString(std::uint8_t byte) {
    return std::string(1, static_cast<char>(byte));
}

} // namespace vortan
