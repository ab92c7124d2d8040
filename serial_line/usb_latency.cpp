/*
 * Finds the sysfs timer file that belongs to an open character device and writes 1 to it when it
 * holds more. The device number from fstat builds the path, the present value is read first, and
 * the write goes through a second descriptor. Until a value has been read, every way out returns a
 * default result, whose outcome is None.
 */
#include "usb_latency.h"

#include "text_out.h"
#include "unique_fd.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vortanmb32 {

namespace {

constexpr std::int64_t kLowestMs = 1;

// The timer in milliseconds, or -1 when the file holds no number.
std::int64_t readMs(int fd) {
    char text[16];
    ssize_t n = -1;
    do
        n = ::read(fd, text, sizeof text);
    while (n < 0 && errno == EINTR);
    std::int64_t value = 0;
    ssize_t i = 0;
    // Nine digits at most keep the value below 10^9; a tenth fails the check below and gives -1.
    // "16\n" stops at i = 2 on the newline and gives 16.
    for (; i < n && i < 9 && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    const bool ended = i == n || (i < n && (text[i] == '\n' || text[i] == ' '));
    return i > 0 && ended ? value : -1;
}

} // namespace

LatencyTimer lowerLatencyTimer(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return {};
    const char* root = std::getenv("VORTANMB32_SYSFS_ROOT");
    std::array<char, PATH_MAX> path{};
    TextOut out(path);
    out << (root != nullptr && *root != '\0' ? root : "/sys") << "/dev/char/"
        << static_cast<std::int64_t>(major(st.st_rdev)) << ":"
        << static_cast<std::int64_t>(minor(st.st_rdev)) << "/device/latency_timer";
    // needed() leaves out the terminating zero, so a length equal to the buffer size already means
    // a cut path, which must not be opened.
    if (out.needed() >= path.size())
        return {};

    LatencyTimer timer;
    {
        const UniqueFd reader(::open(path.data(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!reader)
            return {};
        timer.foundMs = readMs(reader.get());
    }
    if (timer.foundMs < 0)
        return {};
    if (timer.foundMs <= kLowestMs) {
        timer.outcome = LatencyTimer::Outcome::AlreadyLow;
        return timer;
    }
    const UniqueFd writer(::open(path.data(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    ssize_t written = -1;
    if (writer) {
        do
            written = ::write(writer.get(), "1\n", 2);
        while (written < 0 && errno == EINTR);
    }
    timer.outcome = written == 2 ? LatencyTimer::Outcome::Lowered : LatencyTimer::Outcome::Kept;
    timer.error = written == 2 ? 0 : errno;
    return timer;
}

} // namespace vortanmb32
