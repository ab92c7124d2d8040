// Modbus RTU framing shared by the serial line library, the link server and the
// virtual drive: CRC, the request, the length of a reply, exception codes. Pure value code: no I/O,
// no allocation.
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
constexpr std::size_t writeRequestLength(std::size_t count) noexcept {
    return 9 + 2 * count;
}
// Any function but 16 is framed like a read.
constexpr std::size_t requestLength(std::uint8_t function, std::size_t count) noexcept {
    return function == kWriteMultiple ? writeRequestLength(count) : kReadRequestLength;
}

// The request of any function: slave, function, register hi/lo, the count's low 16 bits hi/lo;
// function 16 adds the byte count (low byte of 2 x count) and the first 2 x count bytes of
// data; then the CRC lo/hi. Any other function is framed like a read and sends no data (the
// count field may carry a parameter). Returns the length written, or 0 when out does not hold
// it or function 16's data is shorter than 2 x count.
constexpr std::size_t buildRequest(std::span<std::uint8_t> out, std::uint8_t slave,
                                   std::uint8_t function, std::int32_t reg, std::uint32_t count,
                                   std::span<const std::uint8_t> data = {}) noexcept {
    const bool write = function == kWriteMultiple;
    const std::size_t length = requestLength(function, count);
    if (out.size() < length || (write && data.size() < 2U * std::size_t{count}))
        return 0;
    const std::uint16_t a = wireAddress(reg);
    out[0] = slave;
    out[1] = function;
    out[2] = static_cast<std::uint8_t>(a >> 8);
    out[3] = static_cast<std::uint8_t>(a & 0xFF);
    out[4] = static_cast<std::uint8_t>((count >> 8) & 0xFF);
    out[5] = static_cast<std::uint8_t>(count & 0xFF);
    if (write) {
        out[6] = static_cast<std::uint8_t>((2U * count) & 0xFF);
        for (std::size_t i = 0; i < 2U * std::size_t{count}; ++i)
            out[7 + i] = data[i];
    }
    setCrc(out.first(length));
    return length;
}

// Function 3 request. Returns the length written (8), or 0 when out does not hold it.
constexpr std::size_t buildReadRequest(std::span<std::uint8_t> out, std::uint8_t slave,
                                       std::int32_t reg, std::uint16_t count) noexcept {
    return buildRequest(out, slave, kReadHolding, reg, count);
}

// Function 16 request carrying data as given (2 bytes per register, in wire order).
// Returns the length written, or 0 when out does not hold it or data is not 2 x count.
constexpr std::size_t buildWriteRequest(std::span<std::uint8_t> out, std::uint8_t slave,
                                        std::int32_t reg, std::uint16_t count,
                                        std::span<const std::uint8_t> data) noexcept {
    if (data.size() != 2U * count)
        return 0;
    return buildRequest(out, slave, kWriteMultiple, reg, count, data);
}

// Length of a whole reply as far as its first bytes tell, on the master's side: 5 for an
// exception once 3 bytes are in, 5 + byte count for function 3 once 4 bytes are in (the data
// has begun), 8 for function 16 once 3 bytes are in. Empty while the bytes in do not tell yet,
// and for any other function (such a reply only ends at the time-out).
constexpr std::optional<std::size_t>
expectedReplyLength(std::span<const std::uint8_t> reply) noexcept {
    if (reply.size() < 3)
        return std::nullopt;
    const std::uint8_t function = reply[1];
    if (function & kExceptionBit)
        return 5;
    if (function == kReadHolding)
        return reply.size() > 3 ? std::optional<std::size_t>(5U + reply[2]) : std::nullopt;
    if (function == kWriteMultiple)
        return 8;
    return std::nullopt;
}

// The exception codes a slave answers with that this line knows by name; a slave may send
// others.
enum class Exception : std::uint8_t {
    IllegalFunction = 1,
    IllegalDataAddress = 2,
    IllegalDataValue = 3,
    Busy = 6,
    NegativeAcknowledge = 7,
};

} // namespace modbus
