// Register numbers of the drive that more than one part of the link server reads.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace vortan {

inline constexpr std::int32_t kSoftwareVersionRegister = 40140;
inline constexpr std::int32_t kHardwareVersionRegister = 40141;
inline constexpr std::int32_t kIdentityRegister = 40613; // high byte: the drive type
inline constexpr std::int32_t kFreeMemoryRegister = 70013;
// The line speed: a write is answered at the old speed, then the drive listens at the new one.
inline constexpr std::int32_t kSpeedRegister = 40031;

struct SpeedRow {
    std::int32_t speed;
    std::int32_t value; // written to the speed register
};
// The speeds the drive documents, fastest first: the order the download tries them in.
// 56000, not 57600: the drive's own divider gives 56000.
inline constexpr SpeedRow kSpeedTable[] = {{56000, 8}, {9600, 2}};
inline constexpr std::int32_t kDownloadSpeed = kSpeedTable[0].speed;

// The value of the speed register for a line speed the drive documents.
constexpr std::optional<std::int32_t> SpeedCode(std::int32_t speed) {
    for (const SpeedRow& row : kSpeedTable)
        if (row.speed == speed)
            return row.value;
    return std::nullopt;
}

// The count field of a free memory read: the memory kind in the high byte, 1 in the low.
constexpr std::int32_t FreeMemorySelector(std::int32_t kind) {
    return kind * 256 + 1;
}

// The drive type number in the identity register's high byte.
inline std::int32_t DriveTypeNumber(double identity) {
    return static_cast<std::int32_t>(std::floor(identity / 256));
}

} // namespace vortan
