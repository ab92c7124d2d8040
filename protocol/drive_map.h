// The drive as the line sees it: its register numbers, the speed codes it documents, its memory
// kinds and the stream its bootstrap loader takes. The link server reads and writes the drive by
// these numbers and drive-sim answers by them. Numbers only: no I/O.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace drive {

// ---- Addresses. A drive answers at 1 to 240; 0 is the broadcast, which nothing answers, and
// the addresses above 240 are reserved.
inline constexpr std::int32_t kLowestAddress = 1;
inline constexpr std::int32_t kHighestAddress = 240;

// ---- Holding registers.
// The line speed: a write is answered at the old speed, then the drive listens at the new one.
inline constexpr std::int32_t kSpeedRegister = 40031;
inline constexpr std::int32_t kSoftwareVersionRegister = 40140;
inline constexpr std::int32_t kHardwareVersionRegister = 40141;
// The range of system code versions the drive accepts, in tenths.
inline constexpr std::int32_t kLowestAcceptedRegister = 40142;
inline constexpr std::int32_t kHighestAcceptedRegister = 40143;
inline constexpr std::int32_t kProgramsRegister = 40152;
inline constexpr std::int32_t kVoltageRegister = 40230;
inline constexpr std::int32_t kCurrentRegister = 40231;
inline constexpr std::int32_t kIdentityRegister = 40613; // high byte: the drive type

// ---- Special registers. From here on the count field of a read may carry a parameter and the
// drive answers with a length of its own.
inline constexpr std::int32_t kFirstSpecialRegister = 70001;
inline constexpr std::int32_t kMemoryPointerRegister = 70001;
inline constexpr std::int32_t kMemoryWindowRegister = 70002;
inline constexpr std::int32_t kEraseRegister = 70004;
// Read: the number of system variables. Written with two registers: a program's start address.
inline constexpr std::int32_t kVariableCountRegister = 70005;
inline constexpr std::int32_t kRegistrationRegister = 70005;
inline constexpr std::int32_t kDownloadEndRegister = 70006;
inline constexpr std::int32_t kVariableNameRegister = 70008;
inline constexpr std::int32_t kFreeMemoryRegister = 70013;
inline constexpr std::int32_t kBlockCountRegister = 70014;
inline constexpr std::int32_t kBlockValueRegister = 70015;
inline constexpr std::int32_t kBlockNameRegister = 70016;
inline constexpr std::int32_t kHardwareRangeRegister = 70017;
// Nothing here reads these, but their replies' layouts are known: one word high byte first,
// a zero-terminated byte string, one byte (the second).
inline constexpr std::int32_t kWordRecordRegister = 70007;
inline constexpr std::int32_t kTextRecordRegister = 70011;
inline constexpr std::int32_t kByteRecordRegister = 70012;

// ---- Line speeds.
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

// The speed operators run the drive at; a read-back raises it to the download speed.
inline constexpr std::int32_t kOperatorSpeed = 9600;
static_assert(SpeedCode(kOperatorSpeed));

// ---- Memory kinds, as the free memory table and program sections number them.
inline constexpr std::int16_t kProgramMemory = 0;
inline constexpr std::int16_t kRam = 1;
inline constexpr std::int16_t kEeprom = 2;
// Not memory: the drive's record of where its system code ends (low and high word).
inline constexpr std::int16_t kSystemCodeEnd = 3;
// The kinds a program's sections can go to.
inline constexpr std::size_t kProgramMemoryKinds = 3;

// The count field of a free memory read: the memory kind in the high byte, 1 in the low.
constexpr std::int32_t FreeMemorySelector(std::int32_t kind) {
    return kind * 256 + 1;
}

// The drive type number in the identity register's high byte.
inline std::int32_t DriveTypeNumber(double identity) {
    return static_cast<std::int32_t>(std::floor(identity / 256));
}

// ---- The bootstrap loader. It takes the download program as one stream cut from an image of
// the addresses kBootstrapFirst to kBootstrapLast, part by part in this order.
inline constexpr std::uint32_t kBootstrapFirst = 0xE180;
inline constexpr std::uint32_t kBootstrapLast = 0xFA5F;
struct BootstrapPart {
    std::uint32_t first;
    std::size_t size;
};
inline constexpr BootstrapPart kBootstrapParts[] = {{0xFA40, 32}, {0xF600, 256}, {0xE200, 1536}};
inline constexpr std::size_t kBootstrapStreamSize = 1824;
static_assert(kBootstrapParts[0].size + kBootstrapParts[1].size + kBootstrapParts[2].size ==
              kBootstrapStreamSize);
// The loader answers the wake-up with one of these bytes.
inline constexpr std::uint8_t kBootstrapAcknowledge = 0xC5;
inline constexpr std::uint8_t kBootstrapAcknowledgeOther = 0xD5;
// The download program the loader starts answers at this address, whatever the firmware's is.
inline constexpr std::uint8_t kDownloadProgramAddress = 10;

} // namespace drive
