/*
 * Looks up a drive type in the fixed table and builds a file name from the entry's prefix and the
 * version. An unknown type gives an empty optional from both functions.
 */
#include "drive_family.h"

#include <algorithm>

namespace vortan {

std::optional<DriveFamily> FindDriveFamily(int driveType) {
    const auto found =
        std::find_if(kDriveFamilies.begin(), kDriveFamilies.end(),
                     [driveType](const DriveFamily& f) { return f.driveType == driveType; });
    if (found == kDriveFamilies.end())
        return std::nullopt;
    return *found;
}

std::optional<std::string> SystemCodeFileName(int driveType, int version) {
    const auto family = FindDriveFamily(driveType);
    if (!family || version < 0)
        return std::nullopt;
    // Appended piece by piece: GCC 12 warns falsely of overlap on "0" + std::string.
    std::string name(family->fileNamePrefix);
    // Pads to two digits: 5 becomes 05, 21 stays as it is, and 100 keeps all three.
    if (version < 10)
        name += '0';
    name += std::to_string(version);
    name += ".HEX";
    return name;
}

} // namespace vortan
