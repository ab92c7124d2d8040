#include "request_spacing.h"

namespace drivesim {

RequestSpacing::Clock::duration RequestSpacing::silenceFor(std::uint32_t baud) {
    constexpr std::uint32_t kFastLine = 19200;
    if (baud > kFastLine || baud == 0)
        return std::chrono::microseconds(1750);
    // 3.5 characters of 11 bits: 38.5 bit times.
    return std::chrono::nanoseconds(38'500'000'000ULL / baud);
}

std::optional<RequestSpacing::Clock::duration> RequestSpacing::early(Clock::time_point start,
                                                                     std::uint32_t baud) const {
    if (!replyEnd_)
        return std::nullopt;
    const auto gap = start - *replyEnd_;
    if (gap >= silenceFor(baud))
        return std::nullopt;
    return gap;
}

} // namespace drivesim
