// The drive's block and system variable names for a program load: from the name cache file in
// the server's folder while it is at least as new as the system code file of the same drive
// type and version, else fetched from the drive, one transaction per name, and cached again.
#pragma once

#include "program_context.h"

#include <cstdint>
#include <filesystem>

namespace vortan {

// Never fails: whatever goes wrong (the cancel error included) leaves the lists as far as they
// got, and the load goes on.
void LoadSystemNames(ProgramContext& context, std::int32_t version, bool purge);

// Reads both lists from the drive and caches them at path. Raises the failure, and error 11
// when the drive reports no blocks or no variables (nothing is cached then).
void FetchSystemNames(ProgramContext& context, const std::filesystem::path& path);

// Reads both lists from the cache file; fetches them when it yields an empty list or fails.
void ReadSystemNamesFile(ProgramContext& context, const std::filesystem::path& path);

// Replaces the cache file in one step; a failure is shown, never raised.
void SaveSystemNames(ProgramContext& context, const std::filesystem::path& path);

} // namespace vortan
