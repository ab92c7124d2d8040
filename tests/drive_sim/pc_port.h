// The PC's end of the line for drive-sim's end-to-end tests: the slave device opened with
// plain termios in raw mode, at a speed the test chooses.
#pragma once

#include "line_speed.h"
#include "pty_line.h"
#include "pty_pair.h"

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <span>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

class PcPort {
public:
    PcPort(const std::string& path, std::uint32_t baud)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        if (!fd_)
            throw std::runtime_error("cannot open " + path);
        termios tio{};
        ::tcgetattr(fd_.get(), &tio);
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD | PARENB;
        ::tcsetattr(fd_.get(), TCSANOW, &tio);
        setSpeed(baud);
    }

    void setSpeed(std::uint32_t baud) {
        if (!drivesim::setLineSpeed(fd_.get(), baud))
            throw std::runtime_error("cannot set line speed");
    }

    void send(std::span<const std::uint8_t> bytes) {
        if (::write(fd_.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("short write to the line");
    }

    std::vector<std::uint8_t> receive(std::size_t n, std::chrono::milliseconds timeout) {
        return testsupport::readBytes(fd_.get(), n, timeout);
    }

    // Sends a request and collects up to `expected` reply bytes (a generous time-out).
    std::vector<std::uint8_t> transact(std::span<const std::uint8_t> request,
                                       std::size_t expected) {
        send(request);
        return receive(expected, std::chrono::seconds(10));
    }

    int fd() const { return fd_.get(); }

    // Nothing arrives within a second: the request went unanswered.
    bool quiet() { return receive(1, std::chrono::seconds(1)).empty(); }

private:
    drivesim::UniqueFd fd_;
};
