#include "file_create.h"

#include "regular_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <utility>

namespace vortan {

namespace {

constexpr int kWriteFlags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
constexpr mode_t kFileMode = 0666;
// Names taken by files of an earlier run that died before its rename are skipped.
constexpr int kTemporaryNameTries = 100;

constexpr std::string_view kNameLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kUniquePartLength = 6;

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

// Drawn here rather than by mkstemps, which makes the file 0600: a finished read-back keeps the
// mode our files always had.
std::string uniqueName(std::string_view prefix, std::string_view suffix) {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> letter(0, kNameLetters.size() - 1);
    std::string name(prefix);
    for (std::size_t i = 0; i < kUniquePartLength; ++i)
        name += kNameLetters[letter(generator)];
    name += suffix;
    return name;
}

bool isUniqueName(std::string_view name, std::string_view prefix, std::string_view suffix) {
    if (name.size() != prefix.size() + kUniquePartLength + suffix.size() ||
        !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    const std::string_view unique = name.substr(prefix.size(), kUniquePartLength);
    return std::all_of(unique.begin(), unique.end(),
                       [](char c) { return kNameLetters.find(c) != std::string_view::npos; });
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

bool IsOpenFileAt(int fd, const std::filesystem::path& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

UniqueFd CreateForWriting(const std::filesystem::path& path, std::error_code& error) {
    // Not waiting for a reader of a pipe planted under the name (with none, the open fails at
    // once with ENXIO); what was opened is checked before it is used.
    UniqueFd fd(::open(path.c_str(), kWriteFlags | O_CREAT | O_TRUNC | O_NONBLOCK, kFileMode));
    error = fd ? CheckRegularFile(fd.get()) : lastError();
    if (error)
        fd.reset();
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

HeldTemporaryFile::HeldTemporaryFile(const std::filesystem::path& folder, std::string_view prefix,
                                     std::string_view suffix, std::error_code& error) {
    for (int i = 0; i < kTemporaryNameTries; ++i) {
        std::filesystem::path path = folder / uniqueName(prefix, suffix);
        UniqueFd fd(::open(path.c_str(), kWriteFlags | O_CREAT | O_EXCL, kFileMode));
        if (!fd) {
            if (errno == EEXIST)
                continue;
            error = lastError();
            return;
        }
        // Refused only while a cleaner of abandoned files has it open, about to remove it. A
        // file system without flock leaves it unlocked: no cleaner can lock it either.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            continue;
        // A cleaner may have removed it between its creation and the lock.
        if (!IsOpenFileAt(fd.get(), path))
            continue;
        fd_ = std::move(fd);
        path_ = std::move(path);
        error.clear();
        return;
    }
    error = {EEXIST, std::generic_category()};
}

HeldTemporaryFile::HeldTemporaryFile(HeldTemporaryFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})) {}

HeldTemporaryFile::~HeldTemporaryFile() {
    remove();
}

void HeldTemporaryFile::remove() noexcept {
    // Removed while still locked, so no cleaner takes the name for an abandoned file's.
    if (!path_.empty())
        ::unlink(path_.c_str());
    path_.clear();
    fd_.reset();
}

std::error_code HeldTemporaryFile::Commit(const std::filesystem::path& target) {
    // The lock belongs to the open file, not to one descriptor: a second descriptor keeps it
    // held after CommitFile has closed the first, until the file has its final name.
    const UniqueFd hold(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!hold) {
        const std::error_code error = lastError();
        remove();
        return error;
    }
    const std::error_code error = CommitFile(std::move(fd_), path_, target);
    if (error)
        remove(); // after the rename this finds nothing to remove
    path_.clear();
    return error;
}

void RemoveAbandonedTemporaries(const std::filesystem::path& folder, std::string_view prefix,
                                std::string_view suffix) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::filesystem::path& path = entry->path();
        if (!isUniqueName(path.filename().native(), prefix, suffix))
            continue;
        // Not blocking on a FIFO planted under such a name; a link is not followed.
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd || CheckRegularFile(fd.get()))
            continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && IsOpenFileAt(fd.get(), path))
            ::unlink(path.c_str());
    }
}

} // namespace vortan
