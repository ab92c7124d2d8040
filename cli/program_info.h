// The memory a program file takes in the drive, read from its section headers by the same
// reader the link server's program load uses; no link server involved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

struct ProgramSizes {
    std::int64_t code = 0; // FLASH
    std::int64_t ram = 0;
};

// Sums the sections the load allocates: START sections and every section that is not
// DISCARDABLE, each with its size rounded up to even and headers without a kind word taken as
// FLASH, as the load reads them. EEPROM sections are not counted. Nothing when the file cannot
// be opened; a header whose size does not fit 32 bits throws vortan::ServerError.
std::optional<ProgramSizes> readProgramSizes(std::string_view file);

// "Code 1234 bytes, RAM 56 bytes"
std::string formatProgramSizes(const ProgramSizes& sizes);

// The program-info command: prints the line for file, or the reason on stderr; the exit code.
int runProgramInfo(const std::string& file);

} // namespace cli
