// Line speed of a tty through termios2, so that any rate (56000 included) can be set and
// read. Kept in its own translation unit: <asm/termbits.h> clashes with <termios.h>.
#pragma once

#include <cstdint>
#include <optional>

namespace drivesim {

// Sets input and output speed of the tty behind fd to baud bits/s. False when refused.
bool setLineSpeed(int fd, std::uint32_t baud);

// Output speed of the tty behind fd. On a pseudo-terminal master this is the speed that
// the far end (the slave) has set.
std::optional<std::uint32_t> lineSpeed(int fd);

} // namespace drivesim
