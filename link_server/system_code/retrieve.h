// Reading the system code out of a drive into a system code file in the server's folder:
// three ranges of drive memory through the memory window, 32 bytes per record, blank flash
// left out. The file is built under a temporary name of its own ("TEMP-" six letters or
// digits ".HEX") and takes its final name only when complete.
#pragma once

#include "system_code_context.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vortan {

inline constexpr char kTemporaryHexPrefix[] = "TEMP-";
inline constexpr char kTemporaryHexSuffix[] = ".HEX";

// 0 on success, -1 on failure. Run for a client's request (mode GetSystemCode) it shows its
// own outcome; as a step of another operation it raises the failure again after its clean-up.
std::int16_t RetrieveSystemCode(SystemCodeContext& context);

// The name of the system code file for a drive: family prefix, version, ".HEX". A drive type
// without a family has none: the error says so.
std::string SystemCodeFileNameFor(std::int32_t driveType, std::int32_t version);

} // namespace vortan
