/*
 * Opens a raw pseudo-terminal pair and moves bytes through its master without blocking. The
 * constructor's order matters: the slave can be opened only once it is granted and unlocked, and a
 * failed step throws while the descriptors already held close with their owners. Afterwards data
 * passes through the master alone; the slave descriptor serves for settings and flushing.
 */
#include "pty_line.h"

#include "line_speed.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace drivesim {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

PtyLine::PtyLine(std::optional<std::uint32_t> baud) {
    master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master_)
        fail("posix_openpt");
    if (::grantpt(master_.get()) != 0)
        fail("grantpt");
    if (::unlockpt(master_.get()) != 0)
        fail("unlockpt");
    char name[128] = {};
    if (::ptsname_r(master_.get(), name, sizeof name) != 0)
        fail("ptsname_r");
    slavePath_ = name;
    slave_.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave_)
        fail("open pty slave");
    termios tio{};
    if (::tcgetattr(slave_.get(), &tio) != 0)
        fail("tcgetattr");
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(slave_.get(), TCSANOW, &tio) != 0)
        fail("tcsetattr");
    if (baud && !setLineSpeed(slave_.get(), *baud))
        fail("set line speed");
}

std::optional<std::uint32_t> PtyLine::pcSpeed() const {
    return lineSpeed(master_.get());
}

bool PtyLine::write(std::span<const std::uint8_t> bytes) {
    bool flushed = false;
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // One flush is allowed per call. A second refusal, even after some progress, returns
        // false, and part of the bytes may then already be in the queue.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !flushed) {
            ::tcflush(slave_.get(), TCIFLUSH);
            flushed = true;
            continue;
        }
        return false;
    }
    return true;
}

ssize_t PtyLine::read(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::read(master_.get(), buffer.data(), buffer.size());
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        // On Linux a master reports EIO when no slave is open; that counts as a quiet line, like
        // an empty queue.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EIO)
            return 0;
        return -1;
    }
}

} // namespace drivesim
