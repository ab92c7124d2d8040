/*
 * Reads numbers from loosely written text without using the locale. ReadNumber first makes a copy
 * without blanks, then either passes the digits after a radix prefix to radixNumber or collects
 * the longest valid decimal start into a second string for std::from_chars. Whatever follows the
 * number is ignored.
 */
#include "number_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace vortan {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// "&H" / "&O" integers: up to four digits are a 16-bit signed value, five to eight a 32-bit
// one; more digits do not fit and read as 0.
double radixNumber(std::string_view digits, int radix) {
    // The digit count, leading zeros included, decides the width: "&HFFFF" is -1, but "&H0FFFF"
    // has five digits and is 65535.
    std::uint32_t value = 0;
    std::size_t count = 0;
    for (; count < digits.size(); ++count) {
        const int digit = HexDigitValue(digits[count]);
        if (digit < 0 || digit >= radix)
            break;
        if (count == 8)
            return 0.0;
        value = value * static_cast<std::uint32_t>(radix) + static_cast<std::uint32_t>(digit);
    }
    if (count <= 4)
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
    return static_cast<std::int32_t>(value);
}

} // namespace

double ReadNumber(std::string_view text) {
    // Blanks, tabs and line feeds count nowhere in a number, and the first comma is the
    // decimal point.
    std::string s;
    bool commaSeen = false;
    for (char c : text) {
        if (isBlank(c))
            continue;
        // A second comma stays a comma and ends the number, so "1,234,5" reads as 1.234.
        if (c == ',' && !commaSeen) {
            commaSeen = true;
            c = '.';
        }
        s.push_back(c);
    }

    if (s.size() >= 2 && s[0] == '&') {
        if (s[1] == 'H' || s[1] == 'h')
            return radixNumber(std::string_view(s).substr(2), 16);
        if (s[1] == 'O' || s[1] == 'o')
            return radixNumber(std::string_view(s).substr(2), 8);
    }

    const auto isDigit = [&](std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    std::string number;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        // A plus sign is skipped, not copied, because std::from_chars does not accept one in front
        // of a number.
        if (s[i] == '-')
            number.push_back('-');
        ++i;
    }
    bool anyDigit = false;
    for (; isDigit(i); ++i, anyDigit = true)
        number.push_back(s[i]);
    if (i < s.size() && s[i] == '.') {
        number.push_back('.');
        for (++i; isDigit(i); ++i, anyDigit = true)
            number.push_back(s[i]);
    }
    if (!anyDigit)
        return 0.0;
    // D marks an exponent just as E does, but is rewritten to "e" for std::from_chars. Without a
    // digit after it the marker is ignored: "2E" reads as 2.
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            exponent.push_back(s[j++]);
        if (isDigit(j)) {
            for (; isDigit(j); ++j)
                exponent.push_back(s[j]);
            number += exponent;
        }
    }

    double value = 0.0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A value out of range, such as 1E999, ends here as 0.
    if (ec != std::errc{} || value == 0.0)
        return 0.0; // also turns -0 into 0
    return value;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

double RoundHalfEven(double x) {
    const double r = std::round(x); // halves away from zero
    // Halving first moves the tie away: 2.5 / 2 is 1.25, which rounds to 1 and doubles to 2; 3.5 /
    // 2 is 1.75, which gives 4.
    if (std::fabs(x - std::trunc(x)) == 0.5)
        return 2.0 * std::round(x / 2.0);
    return r;
}

} // namespace vortan
