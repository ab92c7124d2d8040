// The window's number reader and its rounding to whole numbers; plain C++.
#pragma once

#include <cstdint>
#include <string_view>

namespace settings {

// The number at the start of s by the same rules as the link server's reader: a decimal
// comma, blanks between digits, "E" or "D" exponents, "&H" and "&O" integers. 0 when s holds
// no number or one too large. Never throws.
double GetVal(std::string_view s);

// x rounded to the nearest whole number, halves to the even neighbour, then held within the
// type's range (a stored value out of range must not stop the window).
std::int16_t RoundClampedInt16(double x);
std::int32_t RoundClampedInt32(double x);

} // namespace settings
