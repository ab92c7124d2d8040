// The memory a program file takes in the drive, summed from its section headers exactly as the
// program load reads them. Shared by everything that shows a program's sizes without loading
// it, so that what the operator is shown and what the load allocates never disagree.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vortan {

struct ProgramSizes {
    std::int64_t code = 0; // FLASH
    std::int64_t ram = 0;

    friend bool operator==(const ProgramSizes&, const ProgramSizes&) = default;
};

// Sums the sections the load allocates: START sections and every section that is not
// DISCARDABLE, each with its size rounded up to even and headers without a kind word taken as
// FLASH, as the load reads them. EEPROM sections are not counted. Nothing when the file cannot
// be opened. Throws ServerError for everything the load refuses before it needs the drive, with
// the load's text: the errors of ReadSections and CheckProgramWithoutDrive (program_check.h).
std::optional<ProgramSizes> ReadProgramSizes(std::string_view file);

} // namespace vortan
