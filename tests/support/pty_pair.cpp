/*
 * Gives tests blocking reads and writes on the master side of the pseudo-terminal that line_ owns.
 * Both directions use poll to wait, so they also work when the descriptor is non-blocking.
 */
#include "pty_pair.h"

#include "pty_line.h"

#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {

PtyPair::PtyPair() : line_(std::make_unique<drivesim::PtyLine>()) {}

// Defined here because unique_ptr needs the complete PtyLine to delete it, and the header only
// declares that class.
PtyPair::~PtyPair() = default;

int PtyPair::masterFd() const {
    return line_->masterFd();
}

const std::string& PtyPair::slavePath() const {
    return line_->slavePath();
}

void PtyPair::writeMaster(std::span<const std::uint8_t> bytes) {
    // Unlike the drive, a test wants every byte delivered: wait for room when the PC side
    // has not read yet (generously), rather than discard.
    while (!bytes.empty()) {
        const ssize_t n = ::write(line_->masterFd(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        pollfd p{line_->masterFd(), POLLOUT, 0};
        // EAGAIN means there is no room; each wait for it lasts up to 30 seconds, and a time-out
        // or another error ends in the exception.
        if (n < 0 && errno == EAGAIN && ::poll(&p, 1, 30'000) > 0)
            continue;
        throw std::runtime_error("PtyPair: write to the master failed");
    }
}

std::vector<std::uint8_t> PtyPair::readMaster(std::size_t n, std::chrono::milliseconds timeout) {
    return readBytes(line_->masterFd(), n, timeout);
}

std::vector<std::uint8_t> readBytes(int fd, std::size_t n, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < n) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        // Asks only for the bytes still missing, so that anything beyond n stays in fd for the
        // next call.
        std::vector<std::uint8_t> chunk(n - bytes.size());
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // End of file or an error ends the wait early, with what has arrived so far.
        if (got <= 0)
            break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    }
    return bytes;
}

} // namespace testsupport
