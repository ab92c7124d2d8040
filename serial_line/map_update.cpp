#include "map_update.h"

#include "device_path.h"
#include "port_map.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortanmb32 {

namespace {

// A map line is one line of blank-separated words: a control character would end it or hide
// part of it, a '#' would turn the rest into a comment.
bool fitsOnALine(std::string_view text, bool blanksAllowed) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '#' || (c == ' ' && !blanksAllowed))
            return false;
    }
    return true;
}

// Every folder above the file, as mkdir -p makes them; private, as the base directory rules
// ask of the folders they name.
bool makeFolders(MapPath& path, TextOut& report) {
    char* const start = path.data();
    char* const lastSlash = std::strrchr(start, '/');
    for (char* slash = std::strchr(start + 1, '/'); slash != nullptr && slash <= lastSlash;
         slash = std::strchr(slash + 1, '/')) {
        *slash = '\0';
        const bool made = ::mkdir(start, 0700) == 0 || errno == EEXIST;
        const int error = errno;
        if (!made)
            report << std::string_view(start) << ": the folder cannot be made ("
                   << SystemError{error} << ")";
        *slash = '/';
        if (!made)
            return false;
    }
    return true;
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

using BesideName = std::array<char, PATH_MAX + 16>;

// "<folder>/.<name><suffix>": the map's own hidden files, in its folder so that a rename stays
// on one file system.
bool besideName(const MapPath& path, std::string_view suffix, BesideName& out, TextOut& report) {
    const std::string_view name(path.data());
    const std::size_t slash = name.rfind('/');
    TextOut text(out);
    text << std::string_view(name.data(), slash + 1) << "."
         << std::string_view(name.data() + slash + 1, name.size() - slash - 1) << suffix;
    if (text.needed() >= out.size()) {
        report << name << ": the path is too long";
        return false;
    }
    return true;
}

// Writes text to a new file beside path and renames it over path.
bool replaceFile(const MapPath& path, std::string_view text, mode_t mode, TextOut& report) {
    const std::string_view name(path.data());
    BesideName temporary{};
    if (!besideName(path, ".XXXXXX", temporary, report))
        return false;
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        report << name << ": cannot be written (" << SystemError{errno} << ")";
        return false;
    }
    bool written =
        ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
    int error = errno;
    if (written && ::close(fd.release()) != 0) {
        written = false;
        error = errno;
    }
    if (written && ::rename(temporary.data(), path.data()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temporary.data());
        report << name << ": cannot be written (" << SystemError{error} << ")";
        return false;
    }
    // The rename itself lasts once the folder is on disk; the map is written either way.
    std::array<char, PATH_MAX> folder{};
    TextOut(folder) << std::string_view(name.data(), name.rfind('/') + 1);
    if (const UniqueFd dir(::open(folder.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir)
        ::fsync(dir.get());
    report << name;
    return true;
}

// Holds the map's own lock file, "<folder>/.<name>.lock", exclusively. The map is replaced by
// rename, so a lock on the map would hold the old file while a second writer reads the new one;
// a file that stays in place serialises the read, the change and the rename of every writer.
// Not followed through a symbolic link: nobody else's file is created or locked.
UniqueFd lockMap(const MapPath& path, TextOut& report) {
    BesideName lockName{};
    if (!besideName(path, ".lock", lockName, report))
        return {};
    UniqueFd fd(
        ::open(lockName.data(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    int error = errno;
    struct stat st {};
    // Opened without blocking, so that a FIFO at the name is refused rather than waited on.
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        error = EINVAL;
        fd.reset();
    }
    if (fd) {
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                error = errno;
                fd.reset();
                break;
            }
        }
    }
    if (!fd) {
        report << std::string_view(lockName.data()) << ": ";
        if (error == EINVAL)
            report << "not a plain file";
        else
            report << "cannot be locked (" << SystemError{error} << ")";
        report << ", not changed";
    }
    return fd;
}

} // namespace

bool setUserMapEntry(std::int32_t port, const char* device, const char* options, TextOut& report) {
    if (port < kFirstPort || port > kLastPort) {
        report << "port numbers are 1 to 99";
        return false;
    }
    const std::string_view deviceText = device != nullptr ? device : "";
    const std::string_view optionsText = options != nullptr ? options : "";
    if (deviceText.empty() || !fitsOnALine(deviceText, false) || !fitsOnALine(optionsText, true)) {
        report << "the device and the options must be words of one line, without '#'";
        return false;
    }
    std::array<char, PATH_MAX + 64> entry{};
    TextOut line(entry);
    line << "COM" << static_cast<std::int64_t>(port) << " = " << deviceText;
    if (!optionsText.empty())
        line << " " << optionsText;
    if (line.needed() >= entry.size()) {
        report << "the device path is too long";
        return false;
    }
    // The line is checked by the reader itself: what it would skip is not written.
    const PortMap check = parsePortMap(line.text());
    if (check.problemCount != 0) {
        report << check.problems[0].why;
        return false;
    }

    MapPath path{};
    if (!userMapPath(path)) {
        report << "no folder for the map (neither XDG_CONFIG_HOME nor HOME is set)";
        return false;
    }
    if (!makeFolders(path, report))
        return false;
    // Held until the new map is in place.
    const UniqueFd lock = lockMap(path, report);
    if (!lock)
        return false;
    std::array<char, kMapFileLimit> old;
    const MapText current = readMapFile(path.data(), old);
    const std::string_view name(path.data());
    if (current.error != 0) {
        // Never replace what could not be read: the operator's other lines would be lost.
        report << name << ": ";
        if (current.error == EINVAL)
            report << "not a plain file";
        else
            report << "cannot be read (" << SystemError{current.error} << ")";
        report << ", not changed";
        return false;
    }
    struct stat st {};
    const mode_t mode = ::stat(path.data(), &st) == 0 ? st.st_mode & 07777 : 0644;
    std::array<char, kMapFileLimit> updated;
    TextOut text(updated);
    setPortEntry(current.text, port, line.text(), text);
    // The reader takes files shorter than its buffer only.
    if (text.needed() >= updated.size() - 1) {
        report << name << ": would grow beyond " << static_cast<std::int64_t>(kMapFileLimit / 1024)
               << " KiB, not changed";
        return false;
    }
    return replaceFile(path, text.text(), mode, report);
}

} // namespace vortanmb32
