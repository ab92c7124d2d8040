// Folders that the drives' tools have always named with a drive letter ("H:\7700\"). Here drive
// letter X stands for the directory in the environment variable TESMARK_DRIVE_<X>; an unset
// letter is a folder that does not exist.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vortan {

using EnvironmentLookup = std::function<const char*(const char*)>;

// The folder for a path that starts with a drive letter and a colon, with the rest of the path
// below the letter's directory ("H:\7700\" -> $TESMARK_DRIVE_H/7700). Nothing for an unset or
// empty variable, or a text that does not start with a letter and a colon.
std::optional<std::filesystem::path> MappedFolder(std::string_view driveFolder,
                                                  const EnvironmentLookup& lookup = std::getenv);

} // namespace vortan
