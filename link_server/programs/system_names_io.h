// The drive's block and system variable names for a program load: from the name cache file in
// the server's folder while it is at least as new as the system code file of the same drive
// type and version, else fetched from the drive, one transaction per name, and cached again.
#pragma once

#include "program_context.h"

#include <cstdint>
#include <filesystem>

namespace vortan {

// Fails only on what ends the load: an exchange lost or refused (a lost reply during the fetch
// as error 11, "Error getting system names - " and the line's error) and the cancel error. A
// drive without names, or a cache file that cannot be read or saved, leaves the lists as far
// as they got, and the load goes on.
void LoadSystemNames(ProgramContext& context, std::int32_t version, bool purge);

// Reads both lists from the drive and caches them at path. A lost exchange is raised as
// error 11 with the line's error after it, a refusal as it is, and error 11 alone when the
// drive reports no blocks or no variables, or lacks a count register (nothing is cached then).
void FetchSystemNames(ProgramContext& context, const std::filesystem::path& path);

// Reads both lists from the cache file; fetches them when it yields an empty list or cannot be
// read.
void ReadSystemNamesFile(ProgramContext& context, const std::filesystem::path& path);

// Replaces the cache file in one step; a failure is shown, never raised.
void SaveSystemNames(ProgramContext& context, const std::filesystem::path& path);

} // namespace vortan
