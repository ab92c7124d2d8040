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
    std::int32_t sections = 0; // section headers read: none, and it is no program file

    friend bool operator==(const ProgramSizes&, const ProgramSizes&) = default;
};

// Sums the sections the load allocates: START sections and every section that is not
// DISCARDABLE, each with its size rounded up to even and headers without a kind word taken as
// FLASH, as the load reads them. EEPROM sections are not counted. Nothing when the file cannot
// be opened. Throws ServerError for what the load refuses before it needs the drive: a size
// that does not fit 32 bits (the overflow error), a size below 0 ("Invalid QLO file"), a
// section the load sends whose body gives more bytes than its size ("Section too large - " +
// name, names counted at the width they are sent with) and the errors of reading such a body
// (a TEXT line without a double quote, a section whose header line is not found).
std::optional<ProgramSizes> ReadProgramSizes(std::string_view file);

} // namespace vortan
