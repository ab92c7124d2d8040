// The drive's serial bootstrap loader, byte by byte. It knows no Modbus: it waits for a
// wake-up, answers it with one acknowledge byte and then takes the download program's stream,
// a fixed number of bytes, whatever they are.
//
// The wake-up is a zero byte at no parity. A pseudo-terminal does not show parity, so a zero
// byte counts only when it comes on its own: a burst of bytes (bytes with no silence between
// them) holding nothing but zero bytes. A Modbus frame is a burst with other bytes in it; on a
// real line at even parity its zero characters fail the loader's framing and never wake it.
#pragma once

#include "drive_map.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace drivesim {

class BootstrapLoader {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kStreamLength = drive::kBootstrapStreamSize;
    static constexpr std::uint8_t kAcknowledge = drive::kBootstrapAcknowledge;

    // Waiting for the wake-up again, with no stream kept; `silence` ends a burst.
    void restart(Clock::duration silence);

    // Takes bytes heard at `now` and returns how many it took: all of them until the stream
    // is complete, none after that (they are for the download program). A burst whose
    // deadline has passed must be ended with silence() first, or the bytes join it.
    std::size_t feed(std::span<const std::uint8_t> bytes, Clock::time_point now);

    // While a burst is open: the moment the line counts as silent.
    std::optional<Clock::time_point> silenceDeadline() const;

    // To be called once the deadline has passed: ends the burst. True when the burst woke the
    // loader, which then answers kAcknowledge.
    bool silence(Clock::time_point now);

    bool woken() const { return woken_; }
    bool complete() const { return stream_.size() == kStreamLength; }
    const std::vector<std::uint8_t>& stream() const { return stream_; }

private:
    Clock::duration silence_{};
    bool woken_ = false;
    std::size_t burst_ = 0; // bytes of the open burst
    bool zerosOnly_ = true;
    Clock::time_point last_{};
    std::vector<std::uint8_t> stream_;
};

} // namespace drivesim
