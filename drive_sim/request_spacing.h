// The silence a master owes the line before each request: 3.5 characters of 11 bits after
// the last byte of the drive's reply, or a fixed 1.75 ms above 19200 bit/s, where character
// times get too short for a receiver to tell them apart. A request that starts sooner may be
// taken for the tail of the reply's frame, or missed by a drive still switching its line
// driver around, so the drive records it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace drivesim {

class RequestSpacing {
public:
    using Clock = std::chrono::steady_clock;

    static Clock::duration silenceFor(std::uint32_t baud);

    // The last byte of a reply has left (or, on an emulated line, is due to leave) at `end`.
    void replyEnded(Clock::time_point end) { replyEnd_ = end; }
    // A new line: no reply to keep the silence after.
    void reset() { replyEnd_.reset(); }

    // The gap before a request whose first byte arrived at `start` with the line at `baud`,
    // when it is shorter than the silence; nothing when it is not or no reply came before.
    std::optional<Clock::duration> early(Clock::time_point start, std::uint32_t baud) const;

private:
    std::optional<Clock::time_point> replyEnd_;
};

} // namespace drivesim
