/*
 * Turns settings text into a double and doubles into 16 or 32-bit whole numbers, two steps that
 * can be chained: "6,5" becomes 6.5, then 6.
 */
#include "get_val.h"

#include "number_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace settings {

namespace {

template <typename Int> Int roundInto(double x) {
    const double r = vortan::RoundHalfEven(x);
    // std::clamp would pass a NaN through, and casting NaN to an integer is undefined.
    if (std::isnan(r))
        return 0;
    return static_cast<Int>(std::clamp(r, static_cast<double>(std::numeric_limits<Int>::min()),
                                       static_cast<double>(std::numeric_limits<Int>::max())));
}

} // namespace

double GetVal(std::string_view s) {
    std::string text(s);
    if (const auto comma = text.find(','); comma != std::string::npos)
        text[comma] = '.';
    return vortan::ReadNumber(text);
}

std::int16_t RoundClampedInt16(double x) {
    return roundInto<std::int16_t>(x);
}

std::int32_t RoundClampedInt32(double x) {
    return roundInto<std::int32_t>(x);
}

} // namespace settings
