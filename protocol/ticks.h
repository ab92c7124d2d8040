// A millisecond tick count that wraps at 32 bits, and deadlines on it that survive the wrap.
// Where the ticks come from is the user's business: the serial line library counts the
// monotonic clock, the link server the milliseconds since its request went out.
#pragma once

#include <cstdint>

namespace modbus {

constexpr bool deadlinePassed(std::uint32_t now, std::uint32_t deadline) noexcept {
    return static_cast<std::int32_t>(now - deadline) > 0;
}

// Milliseconds left until the deadline; 0 or less once it is reached.
constexpr std::int32_t millisecondsLeft(std::uint32_t now, std::uint32_t deadline) noexcept {
    return static_cast<std::int32_t>(deadline - now);
}

} // namespace modbus
