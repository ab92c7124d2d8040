// Clearing all user programs of a drive: its own system code is sent back to it, since the
// download erases the flash first. The code comes from the first folder that holds the
// drive's file, else it is read out of the drive first.
#pragma once

#include "system_code_context.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vortan {

std::int16_t ClearAllPrograms(SystemCodeContext& context);

// The folders searched for the drive's system code file, in order: the server's folder, then
// the mapped drive-letter folders that are set.
std::vector<std::filesystem::path> SystemCodeFolders(const std::filesystem::path& appFolder);

} // namespace vortan
