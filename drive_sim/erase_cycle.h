// The flash erase as the line sees it. The first erase command starts an erase that takes a
// while; commands during it are accepted; the first command after it is told that the erase is
// complete, which ends the cycle (a later command starts a new erase). Time comes from the
// caller, so the protocol can be stepped through without waiting.
#pragma once

#include <chrono>
#include <optional>

namespace drivesim {

class EraseCycle {
public:
    using Clock = std::chrono::steady_clock;
    enum class Answer { Started, Erasing, Complete };

    explicit EraseCycle(Clock::duration length) : length_(length) {}

    Answer command(Clock::time_point now);
    // Forgets an erase in progress, as a restart does.
    void reset() { started_.reset(); }
    bool erasing() const { return started_.has_value(); }

private:
    Clock::duration length_;
    std::optional<Clock::time_point> started_;
};

} // namespace drivesim
