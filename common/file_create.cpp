#include "file_create.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>

namespace vortan {

namespace {

constexpr int kWriteFlags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
constexpr mode_t kFileMode = 0666;
// Names taken by files of an earlier run that died before its rename are skipped.
constexpr int kTemporaryNameTries = 100;

std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::filesystem::path temporaryNameFor(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    // Hidden, so folder listings that skip hidden names never offer a half-written file.
    std::string name = ".";
    name += path.filename().string();
    name += '.';
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(counter++);
    name += ".tmp";
    return path.parent_path() / name;
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

std::error_code syncFolder(const std::filesystem::path& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0)
        return lastError();
    return {};
}

std::error_code writeSyncAndClose(UniqueFd fd, std::string_view data) {
    if (const std::error_code error = WriteAll(fd.get(), data))
        return error;
    if (::fsync(fd.get()) != 0)
        return lastError();
    // close() reports what a file system may only find out at the end (quota, network).
    if (::close(fd.release()) != 0)
        return lastError();
    return {};
}

} // namespace

UniqueFd CreateForWriting(const std::filesystem::path& path, std::error_code& error) {
    UniqueFd fd(::open(path.c_str(), kWriteFlags | O_CREAT | O_TRUNC, kFileMode));
    error = fd ? std::error_code() : lastError();
    return fd;
}

std::error_code WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::error_code WriteFileAtomically(const std::filesystem::path& path, std::string_view data) {
    std::filesystem::path temporary;
    UniqueFd fd;
    for (int i = 0; i < kTemporaryNameTries && !fd; ++i) {
        temporary = temporaryNameFor(path);
        fd.reset(::open(temporary.c_str(), kWriteFlags | O_CREAT | O_EXCL, kFileMode));
        if (!fd && errno != EEXIST)
            return lastError();
    }
    if (!fd)
        return {EEXIST, std::generic_category()};
    if (const std::error_code error = WriteAll(fd.get(), data)) {
        ::unlink(temporary.c_str());
        return error;
    }
    const std::error_code error = CommitFile(std::move(fd), temporary, path);
    if (error) // after the rename this finds nothing to remove
        ::unlink(temporary.c_str());
    return error;
}

std::error_code CommitFile(UniqueFd fd, const std::filesystem::path& temporary,
                           const std::filesystem::path& target) {
    if (const std::error_code error = writeSyncAndClose(std::move(fd), {}))
        return error;
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return lastError();
    return syncFolder(folderOf(target));
}

} // namespace vortan
