/*
 * Tells regular files from everything else, by descriptor or by name. For reading, the file is
 * opened first and checked through its descriptor, so the file checked is the one handed out even
 * if the name changes meanwhile.
 */
#include "regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace vortan {

namespace {

class RegularFileCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "regular file"; }
    std::string message(int) const override { return "not a regular file"; }
};

std::error_code lastError() {
    return {errno, std::generic_category()};
}

} // namespace

std::error_code NotRegularFileError() {
    // Error categories compare by address, so all calls must share this one object.
    static const RegularFileCategory category;
    // The value must not be 0, which would test as no error.
    return {1, category};
}

std::error_code CheckRegularFile(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return lastError();
    return S_ISREG(info.st_mode) ? std::error_code() : NotRegularFileError();
}

UniqueFd OpenRegularFileForReading(const std::filesystem::path& path, std::error_code& error) {
    // O_NOCTTY keeps a terminal opened by this name from becoming the process's controlling
    // terminal.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    error = fd ? CheckRegularFile(fd.get()) : lastError();
    if (error)
        fd.reset();
    return fd;
}

std::error_code CheckReplaceableByFile(const std::filesystem::path& path) {
    struct stat info {};
    // lstat looks at the link itself, so a dangling link still counts as replaceable.
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? std::error_code() : lastError();
    return S_ISREG(info.st_mode) || S_ISLNK(info.st_mode) ? std::error_code()
                                                          : NotRegularFileError();
}

} // namespace vortan
