/*
 * Reduces the monotonic clock to a count of whole milliseconds.
 */
#include "tick_clock.h"

#include <ctime>

namespace vortanmb32 {

std::uint32_t tickCount() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000U +
                             static_cast<std::uint64_t>(now.tv_nsec) / 1000000U;
    // Keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
    return static_cast<std::uint32_t>(ms);
}

} // namespace vortanmb32
