// The line settings that INITSERIAL's arguments ask for, before any driver sees them.
#pragma once

#include <cstdint>
#include <optional>

namespace vortanmb32 {

enum class Parity { None, Odd, Even };

struct LineSettings {
    std::uint32_t baud = 0;
    std::uint32_t dataBits = 8;
    bool twoStopBits = false;
    Parity parity = Parity::None;

    friend constexpr bool operator==(const LineSettings&, const LineSettings&) = default;
};

// INITSERIAL's parity argument: 0 none, 1 odd, 2 even.
constexpr std::int32_t parityArgument(Parity parity) noexcept {
    return parity == Parity::Odd ? 1 : parity == Parity::Even ? 2 : 0;
}

// Empty when no driver could take the arguments: a speed of 0 or below (0 would hang the line
// up, and a Modbus deadline divides by it) or a byte size other than 5..8 in the low 8 bits.
constexpr std::optional<LineSettings> lineSettings(std::int32_t baud, std::int32_t dataBits,
                                                   std::int32_t stopBits,
                                                   std::int32_t parity) noexcept {
    const std::uint32_t byteSize = static_cast<std::uint32_t>(dataBits) & 0xFFU;
    if (baud <= 0 || byteSize < 5 || byteSize > 8)
        return std::nullopt;
    LineSettings settings;
    settings.baud = static_cast<std::uint32_t>(baud);
    settings.dataBits = byteSize;
    settings.twoStopBits = stopBits == 2;
    settings.parity = parity == 1 ? Parity::Odd : parity == 2 ? Parity::Even : Parity::None;
    return settings;
}

// UART drivers report the rate their divisor actually gives, which may differ slightly from the
// one asked for (56000 on a 16x clock); 2% is what a UART receiver tolerates anyway. A driver
// that quietly fell back to another standard rate is far outside it.
constexpr bool speedMatches(std::uint32_t asked, std::uint32_t got) noexcept {
    const std::uint64_t difference = asked > got ? asked - got : got - asked;
    return difference * 50U <= asked;
}

} // namespace vortanmb32
