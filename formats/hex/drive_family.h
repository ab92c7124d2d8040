// The drive families that have system code files: the type number a drive reports, the
// prefix of its file names and the product text of its files' header lines.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vortan {

struct DriveFamily {
    int driveType;
    std::string_view fileNamePrefix;
    std::string_view product;
};

inline constexpr std::array<DriveFamily, 3> kDriveFamilies{{
    {4, "7710QF", "Prime Software"},
    {6, "7730QF", "Tyrin Software"},
    {7, "7717QF", "Twin Software"},
}};

// The family of a drive type number; nothing for types without system code files.
std::optional<DriveFamily> FindDriveFamily(int driveType);

// The system code file name of a family: prefix, the version in tenths with at least two
// digits, ".HEX" (7710QF21.HEX, 7710QF05.HEX). Nothing for a type without a family or a
// negative version.
std::optional<std::string> SystemCodeFileName(int driveType, int version);

} // namespace vortan
