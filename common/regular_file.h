// Opening the files we read, and checking the ones we create, as regular files only: a pipe
// would block the opener until a writer came, a device could feed it forever, a folder holds
// no data. One rule for every file the link server touches by name.
#pragma once

#include "unique_fd.h"

#include <filesystem>
#include <system_error>

namespace vortan {

// The error of a name that is there but is no regular file; its message() is
// "not a regular file".
std::error_code NotRegularFileError();

// Whether `fd` is open on a regular file: cleared when it is, NotRegularFileError() when it is
// something else, errno when fstat fails.
std::error_code CheckRegularFile(int fd);

// Opens `path` for reading without waiting on a pipe or a device, its last component a
// symbolic link or not, and keeps it open only when it is a regular file. On failure the
// descriptor is empty and `error` holds the reason; on success it is cleared.
UniqueFd OpenRegularFileForReading(const std::filesystem::path& path, std::error_code& error);

// Whether a file may be put at `path` by a rename: nothing there, a regular file, or a symbolic
// link (replaced itself, never followed). Anything else is NotRegularFileError(); a failure to
// look is errno.
std::error_code CheckReplaceableByFile(const std::filesystem::path& path);

} // namespace vortan
