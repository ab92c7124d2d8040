// Clearing all user programs of a drive: its own system code is sent back to it, since the
// download erases the flash first. The code comes from the first folder that holds the
// drive's file, else it is read out of the drive first.
#pragma once

#include "system_code_context.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vortan {

std::int16_t ClearAllPrograms(SystemCodeContext& context);

// The system code file Clear All sends for the drive's file name.
struct ClearAllSource {
    std::filesystem::path file;
    bool onDisk = false;      // false: none found, `file` is where the read-back writes it
    bool inAppFolder = false; // the server's folder, where read-backs are written
};
// The first of SystemCodeFolders(appFolder) that holds a file of that name (matched ignoring
// case, by its own spelling), else the server's folder: the one search of Clear All and of what
// it would send.
ClearAllSource FindClearAllSource(const std::filesystem::path& appFolder, const std::string& name);

// The folders searched for the drive's system code file, in order: the server's folder, then
// the mapped drive-letter folders that are set.
std::vector<std::filesystem::path> SystemCodeFolders(const std::filesystem::path& appFolder);

} // namespace vortan
