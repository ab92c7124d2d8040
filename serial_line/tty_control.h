// Everything the library asks of the Linux tty driver. The kernel's termios2 interface (any
// speed) cannot share a translation unit with <termios.h>, so it lives behind this header alone.
#pragma once

#include "line_settings.h"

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

// Lets an RS-485 capable port raise RTS while sending; ports without RS-485 are left alone.
void enableRtsOnSend(int fd);

// Makes USB adapters that offer it deliver received bytes at once instead of in 16 ms batches.
void requestLowLatency(int fd);

bool discardInput(int fd);
bool discardBoth(int fd);

std::optional<int> queuedInput(int fd);
std::optional<int> queuedOutput(int fd);

} // namespace vortanmb32::tty
