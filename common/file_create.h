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
// link's target is left alone. A pipe, a device or a folder there is refused without waiting
// (NotRegularFileError(), or the system's error of opening it). On failure the descriptor is empty
// and `error` holds errno (its message() is the system's text); on success `error` is cleared.
UniqueFd CreateForWriting(const std::filesystem::path& path, std::error_code& error);

// Whether `path` names the file open on `fd` itself (a link there does not count).
bool IsOpenFileAt(int fd, const std::filesystem::path& path);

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

// A file being built under a name of its own in a folder: prefix, six letters or digits,
// suffix. It is created new (never an existing file or link under that name, mode 0666 less the
// umask like the other files we write) and holds an exclusive flock from creation until it is
// gone or has its final name, so that RemoveAbandonedTemporaries can tell it from one left by
// a process that died. Unless committed, the destructor removes it.
class HeldTemporaryFile {
public:
    // On failure the object holds no file and `error` holds errno; on success it is cleared.
    HeldTemporaryFile(const std::filesystem::path& folder, std::string_view prefix,
                      std::string_view suffix, std::error_code& error);
    HeldTemporaryFile(HeldTemporaryFile&& other) noexcept;
    HeldTemporaryFile& operator=(HeldTemporaryFile&&) = delete;
    ~HeldTemporaryFile();

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }

    // CommitFile with the lock held until the rename is done. On failure the file is removed.
    std::error_code Commit(const std::filesystem::path& target);

private:
    void remove() noexcept;

    UniqueFd fd_;
    std::filesystem::path path_; // empty once removed, committed or moved from
};

// The folder's regular files named prefix, six letters or digits, suffix that no process holds
// with a flock (left by one that was killed while it wrote them) are removed; a file in use,
// a link and anything that cannot be opened are left alone. Failures are ignored: a stale file
// costs only space.
void RemoveAbandonedTemporaries(const std::filesystem::path& folder, std::string_view prefix,
                                std::string_view suffix);

} // namespace vortan
