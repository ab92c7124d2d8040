// A bare pseudo-terminal for tests that play the drive by hand: the test writes the
// drive's bytes to the master and reads what the PC side sent from it. An own raw-mode
// descriptor on the slave stays open, as drive-sim keeps one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace drivesim {
class PtyLine;
}

namespace testsupport {

// Reads from fd (which may be non-blocking) until n bytes are in or the time-out has
// passed, sleeping in poll() meanwhile; returns what arrived.
std::vector<std::uint8_t> readBytes(int fd, std::size_t n, std::chrono::milliseconds timeout);

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int masterFd() const;
    const std::string& slavePath() const;

    // Writes all bytes to the master (what the PC side then reads), waiting for room when
    // the PC side lags behind. Throws std::runtime_error when they cannot be written.
    void writeMaster(std::span<const std::uint8_t> bytes);
    // Reads until n bytes are in or the time-out has passed; returns what arrived.
    std::vector<std::uint8_t> readMaster(std::size_t n, std::chrono::milliseconds timeout);

private:
    std::unique_ptr<drivesim::PtyLine> line_;
};

} // namespace testsupport
