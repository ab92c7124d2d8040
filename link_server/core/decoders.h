// Turning reply data bytes into register values. b holds the reply's data bytes 1..n as
// b[0..n-1]; positions i are 1-based data byte numbers.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace vortan {

// Decoders that read past the end of b give 0, except SingleLE, which throws the platform's
// subscript error like every other read of a missing byte. A position below 1 throws it too.
double WordBE(std::span<const std::uint8_t> b, int i);
double WordLE(std::span<const std::uint8_t> b, int i);
double LongLE(std::span<const std::uint8_t> b, int i);
// IEEE single precision, sign and exponent byte first, computed by the formula for every
// pattern but four zero bytes: exponents 0 and 255 are not special.
double SingleBE(std::span<const std::uint8_t> b, int i);
double SingleLE(std::span<const std::uint8_t> b, int i);

using RegisterValue = std::variant<double, std::uint8_t, bool>;

// The values of a function 3 read of `count` registers from `reg`, decoded by the register's
// layout; elements 0..k-1 hold values 1..k.
std::vector<RegisterValue> DecodeRegisterValues(std::int32_t reg, std::int32_t count,
                                                std::span<const std::uint8_t> data);

} // namespace vortan
