// Naming a drive from its identity register and describing it for the operator.
#pragma once

#include "incomplete_download.h"

#include <QLocale>
#include <cstdint>
#include <string>
#include <string_view>

namespace vortan {

struct DriveTypeEntry {
    std::string_view name;
    bool fullIdentification;
};

// The entry for a drive type number (the high byte of the identity register); unknown
// numbers get the "please upgrade" name and no full identification.
DriveTypeEntry LookUpDriveType(std::int32_t typeNumber);

// "Halvec Prime 12.5A 400V, S/W Ver 2.1, H/W Ver 1.0"; the rating is left out unless both
// current (tenths of an ampere) and voltage are at least 1.
std::string DriveDescription(std::string_view name, double currentTenths, double voltage,
                             double softwareTenths, double hardwareTenths,
                             const QLocale& locale = QLocale());

// "12,288 bytes free (2,048 bytes RAM) - 3 programs loaded".
std::string MemoryText(std::int32_t bytesFree, std::int32_t bytesRam, std::int32_t programs,
                       const QLocale& locale = QLocale());

// The memory line while the port's record says a download was cut short there: "Download cut
// short at 2026-12-20 14:05 (7710QF21.HEX) - if this is that drive, send its system code
// again". The file by its name alone; the record keeps the path.
std::string CutShortText(const IncompleteDownload& record);
// What follows that text while nothing answers on the port: the loader is the way left.
inline constexpr std::string_view kUseLoaderText = " - set address 10 to use the drive's loader";

// Whether a drive of this identity may be the one the record was left by: one of the same
// identity, or any drive when none was read before the erase.
bool MayBeRecordedDrive(const IncompleteDownload& record, std::int32_t identity);

} // namespace vortan
