// Naming a drive from its identity register and describing it for the operator.
#pragma once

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

} // namespace vortan
