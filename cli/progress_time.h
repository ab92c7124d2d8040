// Elapsed and remaining time of an operation's progress, worked out from the percentages as
// they arrive and the times they arrive at. No clock of its own and no output: the caller
// passes the time, so the estimate can be checked without waiting.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace cli {

using ProgressClock = std::chrono::steady_clock;

class ProgressTiming {
public:
    // A percentage shown at `now`. The first one, and a 0 after a higher one, start the timing
    // afresh: an operation that moves on to its next phase (Clear All reads the code back, then
    // sends it) counts that phase from 0 again, and its rate is not the last phase's. A 0
    // repeated while nothing has moved yet keeps the start: the server raises 0 for every step
    // of the first percent.
    void report(int percent, ProgressClock::time_point now);

    bool started() const { return start_.has_value(); }
    ProgressClock::duration elapsed(ProgressClock::time_point now) const;
    // From the rate so far; none before the phase has moved, nor in its first moments, when a
    // step or two would give a wild figure.
    std::optional<ProgressClock::duration> remaining(ProgressClock::time_point now) const;

private:
    std::optional<ProgressClock::time_point> start_;
    int percent_ = 0;
};

// Whole seconds, rounded down: "m:ss", from an hour on "h:mm:ss".
std::string formatDuration(ProgressClock::duration d);

// What the bar shows after the percentage, e.g. "0:10 elapsed, 0:10 left" ("--:-- left" while
// there is no estimate); empty before any progress.
std::string progressTimes(const ProgressTiming& timing, ProgressClock::time_point now);

} // namespace cli
