// The drive's end of a pseudo-terminal. The master is the drive's side of the line; the
// slave device is what the PC opens. An own descriptor on the slave stays open so that the
// PC closing its side never makes the master see a hang-up, and so that the slave's line
// discipline stays raw (no echo of our replies, no newline translation).
#pragma once

#include "unique_fd.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

namespace drivesim {

// The project's one descriptor owner.
using vortan::UniqueFd;

class PtyLine {
public:
    // Opens a new pseudo-terminal with a non-blocking master; a given speed is set on the
    // slave so that a PC side that does not set one meets the drive at its power-on speed.
    // Throws std::system_error when the system refuses.
    explicit PtyLine(std::optional<std::uint32_t> baud = std::nullopt);

    int masterFd() const { return master_.get(); }
    int slaveFd() const { return slave_.get(); }
    const std::string& slavePath() const { return slavePath_; }

    // Speed the PC side has set on its end of the line.
    std::optional<std::uint32_t> pcSpeed() const;

    // Writes all bytes to the master. When the slave's input queue is full (nobody reads
    // the PC side), its stale bytes are discarded so that the line never wedges. Returns
    // false when the bytes could not be written.
    bool write(std::span<const std::uint8_t> bytes);

    // Reads what is available from the master: the bytes the PC side has written.
    // Returns 0 when nothing is there, -1 on an error.
    ssize_t read(std::span<std::uint8_t> buffer);

private:
    UniqueFd master_;
    UniqueFd slave_;
    std::string slavePath_;
};

} // namespace drivesim
