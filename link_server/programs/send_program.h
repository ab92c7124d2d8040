// Loading a compiled program into the drive: the sections of the file get addresses in free
// FLASH, RAM and EEPROM, every name the program uses is checked against the drive's lists and
// every section encoded against its size, and only then are the FLASH sections written and the
// program registered with the drive.
#pragma once

#include "program_context.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vortan {

class TextFile;

// 0 when the program was loaded, -1 when it failed or was cancelled; shows the outcome.
std::int16_t SendProgram(ProgramContext& context, const std::string& file, bool purge);

// Rebuilds the section table from the headers of the open file; the number found.
std::size_t ScanSections(ProgramContext& context, TextFile& file);

// Writes the body of section index (0-based) at its address. done and total feed the
// progress only. An item that would go beyond the section's size is not sent: "Section too
// large - " + name (error 39).
// Returns the bytes the section's body gave, as they were sent.
std::vector<std::uint8_t> SendSection(ProgramContext& context, TextFile& file, std::size_t index,
                                      std::int64_t done, std::int64_t total);

// Encodes the body of section index (0-based) as SendSection would, without sending: the
// errors SendSection would raise for the file's text, before any byte goes to the drive.
void CheckSection(ProgramContext& context, TextFile& file, std::size_t index);

} // namespace vortan
