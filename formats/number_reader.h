// The lenient number reader of the server's text files and the window's fields, and the
// half-even rounding that turns what it reads into integers.
#pragma once

#include <string_view>

namespace vortan {

// The number at the start of text, 0 when there is none or it cannot be held. Never throws.
double ReadNumber(std::string_view text);

// The value of one hexadecimal digit (either letter case), -1 for any other character.
int HexDigitValue(char c);

// x rounded to the nearest integer, halves to the even neighbour (2.5 gives 2, 3.5 gives 4).
double RoundHalfEven(double x);

} // namespace vortan
