// The header line that opens a system code file: the code's version and the range of
// hardware versions it is meant for, in tenths, then free text naming the product and date.
// Plain C++: the locale's number and date formatting is left to the caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vortan {

struct SystemCodeHeader {
    int version = 0;
    int lowestHardware = 0;
    int highestHardware = 0;
    std::string text; // everything after the three version fields
};

// The header on a file's first line (without its line end), or nothing when the line does
// not start with ';' or is shorter than 12 characters. The version fields stand at positions
// 2-4, 6-8 and 10-12; each is read with the lenient number reader (a decimal comma counts as
// a point), times 10, rounded to the nearest whole number.
std::optional<SystemCodeHeader> ReadSystemCodeHeader(std::string_view line);

// Whether a file whose header line is `headerLine` may go to a drive of this type: every
// family's product text the line contains must be that of the drive's family. A header that
// names no product fits every drive.
bool HeaderFitsDriveType(std::string_view headerLine, int driveType);

// The pieces of a header line as the locale writes them.
struct SystemCodeHeaderTexts {
    std::string version;         // the code's version with one decimal ("2.1", "2,1")
    std::string lowestHardware;  // likewise
    std::string highestHardware; // likewise
    std::string versionGeneral;  // the code's version in general number format ("2.1", "2")
    std::string date;            // day without leading zero, short month name, year
};

// The header line written with the code read back from a drive:
// ";2.1,1.3,3.0 Prime Software V2.1 5 Mar 2024". The product part is left out for a drive
// type without a family.
std::string BuildSystemCodeHeader(int driveType, const SystemCodeHeaderTexts& texts);

} // namespace vortan
