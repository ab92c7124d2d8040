// A millisecond tick count that wraps at 32 bits, and deadlines on it that survive the wrap.
#pragma once

#include <cstdint>

namespace vortanmb32 {

// CLOCK_MONOTONIC in milliseconds, modulo 2^32.
std::uint32_t tickCount() noexcept;

constexpr bool deadlinePassed(std::uint32_t now, std::uint32_t deadline) noexcept {
    return static_cast<std::int32_t>(now - deadline) > 0;
}

// Milliseconds left until the deadline; 0 or less once it is reached.
constexpr std::int32_t millisecondsLeft(std::uint32_t now, std::uint32_t deadline) noexcept {
    return static_cast<std::int32_t>(deadline - now);
}

} // namespace vortanmb32
