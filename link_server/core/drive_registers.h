// Register numbers of the drive that more than one part of the link server reads.
#pragma once

#include <cmath>
#include <cstdint>

namespace vortan {

inline constexpr std::int32_t kSoftwareVersionRegister = 40140;
inline constexpr std::int32_t kHardwareVersionRegister = 40141;
inline constexpr std::int32_t kIdentityRegister = 40613; // high byte: the drive type
inline constexpr std::int32_t kFreeMemoryRegister = 70013;

// The count field of a free memory read: the memory kind in the high byte, 1 in the low.
constexpr std::int32_t FreeMemorySelector(std::int32_t kind) {
    return kind * 256 + 1;
}

// The drive type number in the identity register's high byte.
inline std::int32_t DriveTypeNumber(double identity) {
    return static_cast<std::int32_t>(std::floor(identity / 256));
}

} // namespace vortan
