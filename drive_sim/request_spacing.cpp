/*
 * Tells whether a request came too soon after the last reply by comparing the gap with the silence
 * due at that speed.
 */
#include "request_spacing.h"

#include "line_rules.h"

namespace drivesim {

RequestSpacing::Clock::duration RequestSpacing::silenceFor(std::uint32_t baud) {
    if (baud > static_cast<std::uint32_t>(modbus::kFastLineSpeed) || baud == 0)
        return modbus::kFastLineSilence;
    // Milli-bits times 1,000,000 over bit/s gives nanoseconds: 38.5 bits at 9600 take about 4.01
    // ms.
    return std::chrono::nanoseconds(static_cast<std::uint64_t>(modbus::kSilenceMilliBits) *
                                    1'000'000ULL / baud);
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
