/*
 * Sets and reads a tty's speed as a plain number through the Linux termios2 ioctls.
 */
#include "line_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace drivesim {

bool setLineSpeed(int fd, std::uint32_t baud) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    // Both speed fields are cleared first, output and, shifted by IBSHIFT, input. BOTHER then
    // makes the kernel use c_ispeed and c_ospeed instead of a fixed rate code.
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

std::optional<std::uint32_t> lineSpeed(int fd) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return std::nullopt;
    return tio.c_ospeed;
}

} // namespace drivesim
