// A bare pseudo-terminal for playing the far end of the line by hand. The master is the far
// end; one descriptor on the slave stays open, as a drive's cable keeps the line alive, so that
// the library's closing never hangs the master up.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace serial_line_test {

class RawPty {
public:
    RawPty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        slavePath_ = ::ptsname(master_);
        holder_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    RawPty(const RawPty&) = delete;
    RawPty& operator=(const RawPty&) = delete;
    ~RawPty() {
        closeMaster();
        if (holder_ >= 0)
            ::close(holder_);
    }

    int masterFd() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

    void closeMaster() {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

    void write(std::span<const std::uint8_t> bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                ADD_FAILURE() << "write to the pseudo-terminal failed";
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }

    // Writes as much as the line takes without waiting, as a babbling device does that cares
    // nothing for whether anyone listens.
    std::size_t flood(std::span<const std::uint8_t> bytes) const {
        const int flags = ::fcntl(master_, F_GETFL);
        ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::fcntl(master_, F_SETFL, flags);
        return done;
    }

    // Up to n bytes, returning early only when the time-out passes.
    std::vector<std::uint8_t> read(std::size_t n, std::chrono::milliseconds timeout) const {
        std::vector<std::uint8_t> bytes;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (bytes.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            std::uint8_t buffer[512];
            const std::size_t want = std::min(sizeof buffer, n - bytes.size());
            const ssize_t got = ::read(master_, buffer, want);
            if (got <= 0)
                break;
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        return bytes;
    }

private:
    int master_ = -1;
    int holder_ = -1;
    std::string slavePath_;
};

// Points port n at a device for the life of the object.
class PortPath {
public:
    PortPath(int port, const std::string& path) : name_("VORTANMB32_COM" + std::to_string(port)) {
        ::setenv(name_.c_str(), path.c_str(), 1);
    }
    PortPath(const PortPath&) = delete;
    PortPath& operator=(const PortPath&) = delete;
    ~PortPath() { ::unsetenv(name_.c_str()); }

private:
    std::string name_;
};

} // namespace serial_line_test
