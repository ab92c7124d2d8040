/*
 * Converts between the first line of a system code file and its fields, and compares product names
 * in that line with the drive family table. Reading goes by character position alone, so a built
 * line reads back correctly only when its three version texts are each three characters wide, as
 * in "2.1".
 */
#include "system_code_header.h"

#include "drive_family.h"
#include "number_reader.h"

#include <climits>
#include <cmath>

namespace vortan {

namespace {

constexpr std::size_t kMinHeaderLength = 12;

// "2.1" becomes 21, so versions compare as whole numbers; a field without a number becomes 0.
int tenths(std::string_view field) {
    // Three characters can still spell a number like 9E9, beyond an int in tenths.
    const double value = std::round(ReadNumber(field) * 10);
    // Clamping comes before the cast, because converting a double outside the range of int is
    // undefined.
    if (value >= INT_MAX)
        return INT_MAX;
    if (value <= INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace

std::optional<SystemCodeHeader> ReadSystemCodeHeader(std::string_view line) {
    if (line.size() < kMinHeaderLength || line.front() != ';')
        return std::nullopt;
    return SystemCodeHeader{tenths(line.substr(1, 3)), tenths(line.substr(5, 3)),
                            tenths(line.substr(9, 3)), std::string(line.substr(12))};
}

bool HeaderFitsDriveType(std::string_view headerLine, int driveType) {
    // A header that names products of two families with different drive types is refused for every
    // drive.
    for (const DriveFamily& family : kDriveFamilies)
        if (headerLine.find(family.product) != std::string_view::npos &&
            family.driveType != driveType)
            return false;
    return true;
}

std::string BuildSystemCodeHeader(int driveType, const SystemCodeHeaderTexts& texts) {
    // Appended piece by piece: GCC 12 warns falsely of overlap on " " + std::string.
    std::string line(1, ';');
    line.append(texts.version).append(",").append(texts.lowestHardware).append(",");
    line.append(texts.highestHardware);
    if (const auto family = FindDriveFamily(driveType))
        line.append(" ").append(family->product).append(" V").append(texts.versionGeneral);
    line.append(" ").append(texts.date);
    return line;
}

} // namespace vortan
