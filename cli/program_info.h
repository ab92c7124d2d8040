// The memory a program file takes in the drive, read from its section headers by the same
// reader the link server's program load uses, and refused with the load's own text where the
// load would refuse the file without asking the drive; no link server involved.
#pragma once

#include "program_sizes.h"

#include <optional>
#include <string>
#include <string_view>

namespace cli {

using ProgramSizes = vortan::ProgramSizes;

inline std::optional<ProgramSizes> readProgramSizes(std::string_view file) {
    return vortan::ReadProgramSizes(file);
}

// "Code 1234 bytes, RAM 56 bytes"
std::string formatProgramSizes(const ProgramSizes& sizes);

// The program-info command: prints the line for file, or the load's reason on stderr ("Section
// too large - main", "Invalid QLO file - not a program file", "Overflow", ...); the exit code.
int runProgramInfo(const std::string& file);

} // namespace cli
