// Modbus RTU framing shared by the serial line library, the link server and the
// virtual drive. Pure value code: no I/O, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace modbus {

inline constexpr std::uint8_t kReadHolding = 3;
inline constexpr std::uint8_t kWriteMultiple = 16;
inline constexpr std::uint8_t kExceptionBit = 0x80;
inline constexpr std::int32_t kFirstRegister = 40001;
// A write's byte count is one byte, so 127 registers is the most one frame carries.
inline constexpr std::int32_t kMaxRegisters = 127;

// CRC-16 of Modbus RTU: reflected polynomial 0xA001, start 0xFFFF, no final inversion.
// A whole frame with its CRC appended (low byte first) gives 0.
constexpr std::uint16_t crc16(std::span<const std::uint8_t> bytes) noexcept {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1U) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001U)
                             : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// Stores the CRC of frame[0 .. size-2) into the last two bytes, low byte first.
constexpr void setCrc(std::span<std::uint8_t> frame) noexcept {
    if (frame.size() < 2)
        return;
    const std::uint16_t crc = crc16(frame.first(frame.size() - 2));
    frame[frame.size() - 2] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[frame.size() - 1] = static_cast<std::uint8_t>(crc >> 8);
}

constexpr bool crcOk(std::span<const std::uint8_t> frame) noexcept {
    return frame.size() >= 2 && crc16(frame) == 0;
}

// Wire address of a documented register number: r - 40001, modulo 65536.
constexpr std::uint16_t wireAddress(std::int32_t reg) noexcept {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(reg - kFirstRegister) & 0xFFFFU);
}

inline constexpr std::size_t kReadRequestLength = 8;
constexpr std::size_t writeRequestLength(std::size_t count) noexcept { return 9 + 2 * count; }

// Function 3 request: address, 3, register hi/lo, count hi/lo, CRC lo/hi. Returns the
// length written (8), or 0 when out does not hold it.
constexpr std::size_t buildReadRequest(std::span<std::uint8_t> out, std::uint8_t slave,
                                       std::int32_t reg, std::uint16_t count) noexcept {
    if (out.size() < kReadRequestLength)
        return 0;
    const std::uint16_t a = wireAddress(reg);
    out[0] = slave;
    out[1] = kReadHolding;
    out[2] = static_cast<std::uint8_t>(a >> 8);
    out[3] = static_cast<std::uint8_t>(a & 0xFF);
    out[4] = static_cast<std::uint8_t>(count >> 8);
    out[5] = static_cast<std::uint8_t>(count & 0xFF);
    setCrc(out.first(kReadRequestLength));
    return kReadRequestLength;
}

// Function 16 request carrying data as given (2 bytes per register, in wire order).
// Returns the length written, or 0 when out does not hold it or data is not 2 x count.
constexpr std::size_t buildWriteRequest(std::span<std::uint8_t> out, std::uint8_t slave,
                                        std::int32_t reg, std::uint16_t count,
                                        std::span<const std::uint8_t> data) noexcept {
    const std::size_t length = writeRequestLength(count);
    if (out.size() < length || data.size() != 2U * count)
        return 0;
    const std::uint16_t a = wireAddress(reg);
    out[0] = slave;
    out[1] = kWriteMultiple;
    out[2] = static_cast<std::uint8_t>(a >> 8);
    out[3] = static_cast<std::uint8_t>(a & 0xFF);
    out[4] = static_cast<std::uint8_t>(count >> 8);
    out[5] = static_cast<std::uint8_t>(count & 0xFF);
    out[6] = static_cast<std::uint8_t>((2U * count) & 0xFF);
    for (std::size_t i = 0; i < data.size(); ++i)
        out[7 + i] = data[i];
    setCrc(out.first(length));
    return length;
}

// Length of a complete reply judged from its first bytes: 5 for an exception,
// 5 + byte count for function 3, 8 for function 16. Empty while fewer than 3 bytes are
// in, and for any other function (such a reply only ends at the time-out).
constexpr std::optional<std::size_t> expectedReplyLength(std::span<const std::uint8_t> reply) noexcept {
    if (reply.size() < 3)
        return std::nullopt;
    const std::uint8_t function = reply[1];
    if (function & kExceptionBit)
        return 5;
    if (function == kReadHolding)
        return 5U + reply[2];
    if (function == kWriteMultiple)
        return 8;
    return std::nullopt;
}

} // namespace modbus
