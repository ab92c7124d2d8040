// The character-level exports: one port, raw bytes, no waiting for input.
#include "descriptor_set.h"
#include "device_path.h"
#include "line_settings.h"
#include "open_report.h"
#include "port_io.h"
#include "tty_control.h"
#include "unique_fd.h"
#include "usb_latency.h"
#include "vortanmb32.h"

#include <array>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace vortanmb32;

constexpr std::int32_t kOutputQueueSize = 4096;

// Handles are descriptor numbers, and any number a caller passes may name a file that is not
// ours: one we closed and the process has since reused, or one never ours at all. Only the
// ports opened here and not yet closed are taken. Linux hands out no descriptor at or above
// fs.nr_open, 2^20 unless an administrator raised it; a port opened above that is refused.
constinit DescriptorSet<std::size_t{1} << 20> openPorts;

// Ends a port that this library opened; the exclusive flag is cleared first because the tty
// outlives our descriptor whenever someone else holds the device open (a pseudo-terminal's
// far end always does).
int closePort(int fd) {
    tty::setDtr(fd, false);
    tty::discardBoth(fd);
    tty::setExclusive(fd, false);
    return ::close(fd);
}

constexpr std::string_view kHeld = "held by another program";

// Why open() refused the device, in words an operator can act on.
void describeOpenError(TextOut& report, const char* device, int error) {
    report << device << ": ";
    if (error == EBUSY) {
        report << kHeld;
        return;
    }
    struct stat st {};
    constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
    if (error == EACCES && ::stat(device, &st) == 0 &&
        (st.st_mode & kGroupReadWrite) == kGroupReadWrite) {
        // Membership of the device's group is what the system grants serial ports by; a new
        // group takes effect only in a new login session.
        group entry{};
        group* found = nullptr;
        std::array<char, 4096> names{};
        report << "permission denied (add your user to the group '";
        if (::getgrgid_r(st.st_gid, &entry, names.data(), names.size(), &found) == 0 &&
            found != nullptr)
            report << found->gr_name;
        else
            report << static_cast<std::int64_t>(st.st_gid);
        report << "' and log in again)";
        return;
    }
    report << SystemError{error};
}

// What an open changed or could not change, after "<device>: ", separated by "; ".
class OpenNotes {
public:
    OpenNotes(TextOut& report, const char* device) : report_(report), device_(device) {}
    TextOut& next() {
        if (report_.empty())
            report_ << device_ << ": ";
        else
            report_ << "; ";
        return report_;
    }

private:
    TextOut& report_;
    const char* device_;
};

void noteRts(OpenNotes& notes, Rts rts, int error) {
    if (error != 0)
        notes.next() << "RS-485 " << rtsOption(rts) << " refused by the device ("
                     << SystemError{error} << "), the port is open without it";
}

void noteLatency(OpenNotes& notes, const LatencyTimer& timer) {
    switch (timer.outcome) {
    case LatencyTimer::Outcome::None:
        return;
    case LatencyTimer::Outcome::AlreadyLow:
        notes.next() << "latency timer " << timer.foundMs << " ms";
        return;
    case LatencyTimer::Outcome::Lowered:
        notes.next() << "latency timer " << timer.foundMs << " ms, set to 1 ms";
        return;
    case LatencyTimer::Outcome::Kept:
        notes.next() << "latency timer " << timer.foundMs << " ms, cannot set it to 1 ms ("
                     << SystemError{timer.error} << ")";
        return;
    }
}

bool waitForRoom(int fd) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, -1);
        if (ready > 0)
            return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

std::size_t vortanmb32::readWaiting(std::int32_t handle, std::span<std::uint8_t> out) {
    if (!openPorts.contains(handle))
        return 0;
    // The port is opened non-blocking, so a read takes what is queued and never waits.
    for (;;) {
        const ssize_t n = ::read(handle, out.data(), out.size());
        if (n > 0)
            return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

extern "C" {

int32_t INITSERIAL(int32_t port, int32_t baud, int32_t dataBits, int32_t stopBits, int32_t parity) {
    TextOut report = startOpenReport();
    ResolvedPort resolved;
    if (!resolvePort(port, resolved)) {
        report << "port " << port
               << (port < kFirstPort || port > kLastPort ? ": port numbers are 1 to 99"
                                                         : ": the device path is too long");
        return -1;
    }
    const char* device = resolved.device.data();
    const auto refused = [&](std::string_view why) {
        report << device << ": " << why;
        return -1;
    };
    const std::optional<LineSettings> settings = lineSettings(baud, dataBits, stopBits, parity);
    if (!settings)
        return refused("line settings refused");
    UniqueFd fd(::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        describeOpenError(report, device, errno);
        return -1;
    }
    // The lock holds against every other opener, root included, which TIOCEXCL does not.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return refused(kHeld);
    if (!tty::setExclusive(fd.get(), true) || !tty::applyLineSettings(fd.get(), *settings)) {
        closePort(fd.release());
        return refused("line settings refused");
    }
    tty::setDtr(fd.get(), true);
    // A refused direction control leaves the port usable: a line that needs none still works,
    // and the report says what the device would not do.
    const int rtsError = tty::applyRts(fd.get(), resolved.rts);
    tty::requestLowLatency(fd.get());
    const LatencyTimer timer = lowerLatencyTimer(fd.get());
    tty::discardBoth(fd.get());
    if (!openPorts.insert(fd.get())) {
        closePort(fd.release());
        return refused("descriptor number too high");
    }
    OpenNotes notes(report, device);
    noteRts(notes, resolved.rts, rtsError);
    noteLatency(notes, timer);
    return fd.release();
}

int32_t CLOSESERIAL(int32_t handle) {
    // Forgotten before the number is given back to the system, so that a port another thread
    // opens under the same number at once is never mistaken for this one, nor refused.
    if (!openPorts.erase(handle))
        return -1;
    return closePort(handle) == 0 ? 1 : 0;
}

int32_t GET_CHAR(int32_t handle, int32_t* value) {
    if (!openPorts.contains(handle))
        return -1;
    const std::optional<int> queued = tty::queuedInput(handle);
    if (!queued || *queued <= 0 || value == nullptr)
        return 1;
    std::uint8_t byte = 0;
    if (::read(handle, &byte, 1) != 1)
        return 1;
    *value = byte;
    return 0;
}

int32_t GET_CHARS(int32_t handle, uint8_t* bytes, int32_t count) {
    if (!openPorts.contains(handle) || count < 0 || (bytes == nullptr && count > 0))
        return -1;
    if (count == 0)
        return 0;
    return static_cast<int32_t>(
        readWaiting(handle, std::span(bytes, static_cast<std::size_t>(count))));
}

int32_t WRITECOMM(int32_t handle, const uint8_t* bytes, int32_t count) {
    if (!openPorts.contains(handle))
        return -1;
    if (count == 0)
        return 0;
    if (count < 0 || bytes == nullptr)
        return -1;
    std::int32_t written = 0;
    while (written < count) {
        const ssize_t n =
            ::write(handle, bytes + written, static_cast<std::size_t>(count - written));
        if (n > 0) {
            written += static_cast<std::int32_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!waitForRoom(handle))
                return -1;
        } else {
            return -1;
        }
    }
    return written;
}

int32_t FLUSHCOMM(int32_t handle) {
    if (!openPorts.contains(handle))
        return -1;
    return tty::discardInput(handle) ? 1 : 0;
}

int32_t OUTPUT_GONE(int32_t handle) {
    if (!openPorts.contains(handle))
        return -1;
    const std::optional<int> queued = tty::queuedOutput(handle);
    return !queued || *queued == 0 ? 1 : 0;
}

int32_t ROOMINOUTPUT(int32_t handle) {
    if (!openPorts.contains(handle))
        return -1;
    const std::optional<int> queued = tty::queuedOutput(handle);
    if (!queued)
        return -1;
    // Some USB adapters queue more than 4096 bytes; negative room would read as a failure.
    return *queued < kOutputQueueSize ? kOutputQueueSize - *queued : 0;
}

} // extern "C"
