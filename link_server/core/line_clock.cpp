#include "line_clock.h"

#include <chrono>
#include <cmath>

namespace vortan {

double MonotonicSecondsOfDay() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(now).count();
    return std::fmod(seconds, kSecondsPerDay);
}

double LineClock::Since(double start) const {
    double t = Now();
    // The day's clock only runs backwards when it passes midnight. Counting every such case,
    // not only the first seconds after midnight, keeps a wait that wakes late from running
    // on until the next midnight.
    if (t < start)
        t += kSecondsPerDay;
    return t - start;
}

bool LineClock::TimedOut(double start, double seconds) const {
    return Since(start) > seconds;
}

double LineClock::Remaining(double start, double seconds) const {
    const double left = seconds - Since(start);
    return left > 0 ? left : 0;
}

} // namespace vortan
