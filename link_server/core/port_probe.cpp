/*
 * Works out why a port would not open by opening its device again: an error from that open gives
 * the reason, then a lock test, and what passes both is put down to line settings.
 */
#include "port_probe.h"

#include "unique_fd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vortan {

std::string PortDevicePath(std::int32_t port) {
    // Port 3 reads VORTANMB32_COM3 and, if that is unset or empty, falls back to /dev/ttyS2.
    const std::string variable = "VORTANMB32_COM" + std::to_string(port);
    if (const char* device = std::getenv(variable.c_str()); device && *device)
        return device;
    return "/dev/ttyS" + std::to_string(port - 1);
}

std::string DescribeOpenFailure(std::int32_t port) {
    if (port < 1)
        return "no port chosen";
    const std::string device = PortDevicePath(port);
    // Non-blocking, so a modem line without carrier cannot stall the probe.
    const UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        // Copied at once, since building the text may change errno.
        const int error = errno;
        if (error == EBUSY)
            return device + ": held by another program";
        return device + ": " + std::strerror(error);
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return device + ": held by another program";
    return device + ": line settings refused";
}

} // namespace vortan
