// The latency timer of USB serial adapters: many hold received bytes up to 16 ms before passing
// them on, which at one exchange per short frame costs more than the line itself. Where the
// driver offers the timer in sysfs, the library sets it to 1 ms on open.
#pragma once

#include <cstdint>

namespace vortanmb32 {

struct LatencyTimer {
    enum class Outcome { None, AlreadyLow, Lowered, Kept };
    Outcome outcome = Outcome::None; // None: the device has no timer (a pty, a plain UART)
    std::int64_t foundMs = 0;
    int error = 0; // Kept: why it could not be written
};

// Looks the open device up by its device number (/sys/dev/char/<major>:<minor>), which holds
// for any name it was opened by: a stable by-id link, a udev alias, a copy of the node. The
// sysfs root is VORTANMB32_SYSFS_ROOT when set, so tests can give a tree of their own.
LatencyTimer lowerLatencyTimer(int fd);

} // namespace vortanmb32
