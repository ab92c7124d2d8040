// Everything the library asks of the Linux tty driver. The kernel's termios2 interface (any
// speed) cannot share a translation unit with <termios.h>, so it lives behind this header alone.
#pragma once

#include "line_settings.h"
#include "port_map.h"

#include <optional>

namespace vortanmb32::tty {

// Raw mode, receiver on, modem lines ignored, no flow control, reads that never wait; the speed
// is read back afterwards. False when the driver refuses or does not keep the speed.
bool applyLineSettings(int fd, const LineSettings& settings);

// The speed the driver holds, in bits per second.
std::optional<std::uint32_t> speed(int fd);

// A second open of the device by anyone but root fails while set.
bool setExclusive(int fd, bool exclusive);

bool setDtr(int fd, bool on);

// Sets the port's RS-485 direction control. Default raises RTS while sending where the driver
// offers RS-485 and leaves other ports alone; Off asks the driver nothing. Returns 0, or for an
// explicit choice the driver refuses the errno of the refusal (EINVAL when the driver took the
// request but does not hold what was asked).
int applyRts(int fd, Rts rts);

// Makes USB adapters that offer it deliver received bytes at once instead of in 16 ms batches.
void requestLowLatency(int fd);

bool discardInput(int fd);
bool discardBoth(int fd);

std::optional<int> queuedInput(int fd);
std::optional<int> queuedOutput(int fd);

} // namespace vortanmb32::tty
