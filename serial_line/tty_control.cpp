#include "tty_control.h"

#include <asm/termbits.h>
#include <cerrno>
#include <linux/serial.h>
#include <sys/ioctl.h>

namespace vortanmb32::tty {

namespace {

tcflag_t sizeFlag(std::uint32_t dataBits) {
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

tcflag_t parityFlags(Parity parity) {
    switch (parity) {
    case Parity::Odd:
        return PARENB | PARODD;
    case Parity::Even:
        return PARENB;
    case Parity::None:
        break;
    }
    return 0;
}

} // namespace

bool applyLineSettings(int fd, const LineSettings& settings) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    // Parity is generated but never checked on input, as the drive's protocol carries a CRC.
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CLOCAL | CREAD | BOTHER | (BOTHER << IBSHIFT) | sizeFlag(settings.dataBits) |
                parityFlags(settings.parity) | (settings.twoStopBits ? CSTOPB : 0);
    t.c_ispeed = settings.baud;
    t.c_ospeed = settings.baud;
    // VMIN = VTIME = 0 among them: a read returns at once with what is there.
    for (cc_t& c : t.c_cc)
        c = 0;
    if (::ioctl(fd, TCSETS2, &t) != 0)
        return false;
    // Only the speed is compared: a pseudo-terminal keeps 8 data bits and no parity whatever it
    // is told, and still is a perfectly good line.
    const std::optional<std::uint32_t> held = speed(fd);
    return held && speedMatches(settings.baud, *held);
}

std::optional<std::uint32_t> speed(int fd) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return std::nullopt;
    return t.c_ospeed;
}

bool setExclusive(int fd, bool exclusive) {
    return ::ioctl(fd, exclusive ? TIOCEXCL : TIOCNXCL) == 0;
}

bool setDtr(int fd, bool on) {
    const int bits = TIOCM_DTR;
    return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

int applyRts(int fd, Rts rts) {
    if (rts == Rts::Off)
        return 0;
    const bool explicitChoice = rts != Rts::Default;
    // RTS high while sending, or low while sending and high after it.
    const __u32 raised = rts == Rts::ToggleLow ? SER_RS485_RTS_AFTER_SEND : SER_RS485_RTS_ON_SEND;
    const __u32 dropped = rts == Rts::ToggleLow ? SER_RS485_RTS_ON_SEND : SER_RS485_RTS_AFTER_SEND;
    serial_rs485 rs485{};
    if (::ioctl(fd, TIOCGRS485, &rs485) != 0)
        return explicitChoice ? errno : 0;
    rs485.flags |= SER_RS485_ENABLED | raised;
    rs485.flags &= ~dropped;
    if (::ioctl(fd, TIOCSRS485, &rs485) != 0)
        return explicitChoice ? errno : 0;
    if (!explicitChoice)
        return 0;
    // Drivers adjust what they cannot do instead of refusing it; only what they hold counts.
    serial_rs485 held{};
    if (::ioctl(fd, TIOCGRS485, &held) != 0)
        return errno;
    const __u32 wanted = SER_RS485_ENABLED | raised;
    return (held.flags & (wanted | dropped)) == wanted ? 0 : EINVAL;
}

void requestLowLatency(int fd) {
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) != 0)
        return;
    serial.flags |= ASYNC_LOW_LATENCY;
    ::ioctl(fd, TIOCSSERIAL, &serial);
}

bool discardInput(int fd) {
    return ::ioctl(fd, TCFLSH, TCIFLUSH) == 0;
}

bool discardBoth(int fd) {
    return ::ioctl(fd, TCFLSH, TCIOFLUSH) == 0;
}

std::optional<int> queuedInput(int fd) {
    int count = 0;
    if (::ioctl(fd, FIONREAD, &count) != 0)
        return std::nullopt;
    return count;
}

std::optional<int> queuedOutput(int fd) {
    int count = 0;
    if (::ioctl(fd, TIOCOUTQ, &count) != 0)
        return std::nullopt;
    return count;
}

} // namespace vortanmb32::tty
