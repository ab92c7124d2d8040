// Timing rules of the line that master and drive share. Numbers only: no I/O.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace modbus {

// A character on the line: start bit, 8 data bits, parity, stop bit.
inline constexpr std::int32_t kCharacterBits = 11;

// The silence a master leaves before each request, counted from the last byte it received:
// 3.5 characters, and a fixed 1.75 ms above 19200 bit/s, where character times get too short
// for a receiver to tell them apart.
inline constexpr double kRequestSilenceCharacters = 3.5;
inline constexpr std::int32_t kFastLineSpeed = 19200;
inline constexpr std::chrono::microseconds kFastLineSilence{1750};

// 3.5 characters in thousandths of a bit time, for whole-number arithmetic.
inline constexpr std::int64_t kSilenceMilliBits =
    static_cast<std::int64_t>(kRequestSilenceCharacters * kCharacterBits * 1000);

// Silence on the line, in milliseconds of a tick count, that certainly lasts longer than 3.5
// characters at baud: the gap that ends a frame. A tick difference of more than this is more
// than this many real milliseconds, whatever the ticks' phase.
constexpr std::uint32_t frameGapMs(std::int32_t baud) noexcept {
    const std::int64_t b = baud > 1 ? baud : 1;
    const std::int64_t ms = (kSilenceMilliBits + b - 1) / b;
    return static_cast<std::uint32_t>(ms > 1 ? ms : 1);
}

// The time a master gives the answer to start, from the end of its request: (extraChars + 2 x
// count + 28) characters at baud, in whole milliseconds. Worked in 64 bits and kept within what a
// wrapping 32-bit tick count can tell apart, so that no extraChars overflows into a deadline in
// the past. baud must be above 0.
inline constexpr std::int64_t kReplyStartCharacters = 28;

constexpr std::uint32_t replyWindowMs(std::int32_t extraChars, std::int32_t count,
                                      std::int32_t baud) noexcept {
    const std::int64_t characters =
        std::int64_t{extraChars} + 2 * std::int64_t{count} + kReplyStartCharacters;
    const std::int64_t ms = characters * kCharacterBits * 1000 / std::max<std::int64_t>(baud, 1);
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::int32_t>::max()));
}

} // namespace modbus
