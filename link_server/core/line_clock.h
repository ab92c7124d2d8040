// The seconds-since-midnight clock of the line time-outs. It runs on the monotonic clock
// taken modulo one day, so a change of the wall clock can neither stretch nor cut a
// time-out; it still passes "midnight" once a day, which TimedOut allows for.
#pragma once

#include <functional>

namespace vortan {

inline constexpr double kSecondsPerDay = 86400.0;

using SecondsClock = std::function<double()>;

// Monotonic seconds modulo one day, with fractions.
double MonotonicSecondsOfDay();

class LineClock {
public:
    explicit LineClock(SecondsClock clock = MonotonicSecondsOfDay) : clock_(std::move(clock)) {}

    double Now() const { return clock_(); }

    // True when more than `seconds` have passed since `start`.
    bool TimedOut(double start, double seconds) const;

    // Seconds left until TimedOut(start, seconds) turns true; 0 when it is already.
    double Remaining(double start, double seconds) const;

    // Seconds passed since start, across midnight as TimedOut counts them.
    double Since(double start) const;

private:
    SecondsClock clock_;
};

} // namespace vortan
