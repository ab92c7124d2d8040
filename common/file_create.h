// Creating the files we write without following a symbolic link planted under their name, and
// replacing a whole file in one step. Plain POSIX, no Qt.
#pragma once

#include "unique_fd.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vortan {

// Creates `path`, or empties the regular file there, for writing (mode 0666 less the umask).
// A symbolic link as the last component is not followed: the call fails with ELOOP and the
// link's target is left alone. On failure the descriptor is empty and `error` holds errno
// (its message() is the system's text); on success `error` is cleared.
UniqueFd CreateForWriting(const std::filesystem::path& path, std::error_code& error);

// Writes all of `data`, going on after partial writes and interrupted calls.
std::error_code WriteAll(int fd, std::string_view data);

// Replaces `path` with a file holding exactly `data`: written to a new hidden file in the same
// folder, synced, renamed over `path` and the folder synced, so a reader or a crash finds the
// old contents or the new ones, never a mix. A symbolic link at `path` is replaced itself,
// never written through. On failure before the rename `path` is untouched and the temporary
// file is gone.
std::error_code WriteFileAtomically(const std::filesystem::path& path, std::string_view data);

// Ends the writing of a file built up under a temporary name in the folder of `target`: syncs
// and closes it, renames it over `target` in one step and syncs the folder. On failure before
// the rename `target` is untouched; the temporary file is left to the caller.
std::error_code CommitFile(UniqueFd fd, const std::filesystem::path& temporary,
                           const std::filesystem::path& target);

} // namespace vortan
