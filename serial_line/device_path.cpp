/*
 * Finds the device for a port number by trying an environment variable, two map files and a
 * default name in turn, and reports what is wrong with those files. Paths are built in fixed
 * buffers through TextOut, and one that does not fit is refused instead of being used cut short.
 * The lookup and the report both read a file with readMapFile and hand its text to parsePortMap.
 * The lookup passes over read errors and bad lines without a word, and describeMapProblems turns
 * them into text.
 */
#include "device_path.h"

#include "unique_fd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortanmb32 {

namespace {

// A variable set to an empty string counts as unset. The pointer leads into the environment
// itself, so it must be used before anything changes that variable.
const char* setVariable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

} // namespace

bool userMapPath(MapPath& path) {
    TextOut out(path);
    // A relative XDG_CONFIG_HOME is to be ignored, as the base directory rules say.
    if (const char* config = setVariable("XDG_CONFIG_HOME"); config != nullptr && *config == '/')
        out << config;
    else if (const char* home = setVariable("HOME"))
        out << home << "/.config";
    else
        return false;
    out << "/vortanmb32/ports.conf";
    // A length equal to the buffer's size is refused too, because the terminating zero needs the
    // last byte.
    return out.needed() < path.size();
}

namespace {

bool systemMapPath(MapPath& path) {
    const char* set = setVariable("VORTANMB32_SYSTEM_PORTS");
    TextOut out(path);
    out << (set != nullptr ? set : "/etc/vortanmb32/ports.conf");
    return out.needed() < path.size();
}

} // namespace

MapText readMapFile(const char* path, std::span<char> buffer) {
    // Non-blocking, so that a FIFO planted under the name cannot hold the open.
    const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // A missing file, or a path that runs through something other than a folder, gives empty text
    // and error 0, so callers see it as an empty map.
    if (!fd)
        return {{}, errno == ENOENT || errno == ENOTDIR ? 0 : errno};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return {{}, errno};
    // The type is asked of the open descriptor, not of the name, so it holds for the very file
    // that is read below.
    if (!S_ISREG(st.st_mode))
        return {{}, EINVAL};
    std::size_t length = 0;
    for (;;) {
        // Tested before each read, since a read into no space returns 0 and would pass for the end
        // of the file. With a buffer of 32768 bytes, a file of 32767 is taken and one of 32768
        // gives EFBIG.
        if (length == buffer.size())
            return {{}, EFBIG};
        const ssize_t n = ::read(fd.get(), buffer.data() + length, buffer.size() - length);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {{}, errno};
        length += static_cast<std::size_t>(n);
    }
    return {std::string_view(buffer.data(), length), 0};
}

namespace {

bool copyDevice(std::string_view device, ResolvedPort& out) {
    TextOut text(out.device);
    text << device;
    return text.needed() < out.device.size();
}

void describeFile(bool known, const MapPath& path, TextOut& out) {
    if (!known)
        return;
    std::array<char, kMapFileLimit> buffer;
    const MapText file = readMapFile(path.data(), buffer);
    const std::string_view name(path.data());
    // The break goes before an entry and not after it, so the text has no trailing newline and the
    // second file's entries follow on from the first's.
    const auto newLine = [&out] {
        if (!out.empty())
            out << "\n";
    };
    if (file.error == EFBIG) {
        newLine();
        out << name << ": longer than " << static_cast<std::int64_t>(kMapFileLimit / 1024)
            << " KiB, not read";
        return;
    }
    if (file.error == EINVAL) {
        newLine();
        out << name << ": not a plain file, not read";
        return;
    }
    if (file.error != 0) {
        newLine();
        out << name << ": cannot be read (" << SystemError{file.error} << ")";
        return;
    }
    const PortMap map = parsePortMap(file.text);
    // problemCount may be larger than the array that keeps the details, so both bounds are needed;
    // the surplus is only counted below.
    for (std::size_t i = 0; i < map.problemCount && i < map.problems.size(); ++i) {
        const MapProblem& problem = map.problems[i];
        newLine();
        out << name << ":" << static_cast<std::int64_t>(problem.lineNumber) << ": " << problem.why
            << ", line skipped: " << problem.line;
    }
    if (map.problemCount > map.problems.size()) {
        newLine();
        out << name << ": " << static_cast<std::int64_t>(map.problemCount - map.problems.size())
            << " more bad lines skipped";
    }
}

} // namespace

bool resolvePort(std::int32_t port, ResolvedPort& out) {
    if (port < kFirstPort || port > kLastPort)
        return false;
    // Reset first because only a map entry carries this setting; the variable and the default name
    // leave it at Default.
    out.rts = Rts::Default;
    char variable[32];
    TextOut(variable) << "VORTANMB32_COM" << port;
    if (const char* device = setVariable(variable))
        return copyDevice(device, out);

    MapPath paths[2]{};
    const bool known[2] = {userMapPath(paths[0]), systemMapPath(paths[1])};
    std::array<char, kMapFileLimit> buffer;
    for (std::size_t i = 0; i < 2; ++i) {
        if (!known[i])
            continue;
        // The error is dropped: an unreadable file yields empty text, so the search moves on to
        // the next source.
        const PortMap map = parsePortMap(readMapFile(paths[i].data(), buffer).text);
        const MapEntry& entry = map.ports[static_cast<std::size_t>(port)];
        if (!entry.device.empty()) {
            out.rts = entry.rts;
            // The first entry found settles the matter, so a device path too long for the buffer
            // fails here without trying the next file.
            return copyDevice(entry.device, out);
        }
    }
    TextOut text(out.device);
    // Device names count from 0, so port 1 becomes /dev/ttyS0 and port 99 becomes /dev/ttyS98.
    text << "/dev/ttyS" << port - 1;
    return true;
}

void describeMapProblems(TextOut& out) {
    MapPath user{};
    MapPath system{};
    describeFile(userMapPath(user), user, out);
    describeFile(systemMapPath(system), system, out);
}

} // namespace vortanmb32
