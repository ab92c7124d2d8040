// Request and reply frames for the drive-sim tests, built with the shared framing helpers.
#pragma once

#include "modbus_rtu.h"

#include <cstdint>
#include <vector>

namespace testframes {

using Bytes = std::vector<std::uint8_t>;

// Builds the frames that the drive-sim tests send and the replies they expect, as byte vectors
// that compare with ==. Requests go through the modbus builders into a buffer sized beforehand;
// replies are put together byte by byte and closed by withCrc, which adds two bytes for setCrc to
// fill. The slave address is 1 unless a test gives another.
inline Bytes withCrc(Bytes frame) {
    frame.resize(frame.size() + 2);
    modbus::setCrc(frame);
    return frame;
}

inline Bytes readRequest(std::int32_t reg, std::uint16_t count, std::uint8_t slave = 1) {
    Bytes frame(modbus::kReadRequestLength);
    modbus::buildReadRequest(frame, slave, reg, count);
    return frame;
}

// The register count comes from the data, two bytes each: {0, 1, 0, 2} writes two registers.
inline Bytes writeRequest(std::int32_t reg, const Bytes& data, std::uint8_t slave = 1) {
    const auto count = static_cast<std::uint16_t>(data.size() / 2);
    Bytes frame(modbus::writeRequestLength(count));
    modbus::buildWriteRequest(frame, slave, reg, count, data);
    return frame;
}

inline Bytes readReply(const Bytes& data, std::uint8_t slave = 1) {
    Bytes frame{slave, modbus::kReadHolding, static_cast<std::uint8_t>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    return withCrc(frame);
}

inline Bytes writeReply(std::int32_t reg, std::uint16_t count, std::uint8_t slave = 1) {
    const std::uint16_t a = modbus::wireAddress(reg);
    return withCrc({slave, modbus::kWriteMultiple, static_cast<std::uint8_t>(a >> 8),
                    static_cast<std::uint8_t>(a & 0xFF), static_cast<std::uint8_t>(count >> 8),
                    static_cast<std::uint8_t>(count)});
}

inline Bytes exceptionReply(std::uint8_t function, std::uint8_t code, std::uint8_t slave = 1) {
    return withCrc({slave, static_cast<std::uint8_t>(function | modbus::kExceptionBit), code});
}

} // namespace testframes
