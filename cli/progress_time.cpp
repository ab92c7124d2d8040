/*
 * Turns percentages and their arrival times into elapsed and remaining time, and into the text for
 * the bar. report() keeps the start of the phase and the latest percentage; the other functions
 * only read these two, so times can be asked for between reports.
 */
#include "progress_time.h"

#include <algorithm>

namespace cli {

namespace {

// Below this the estimate rests on too few steps to be worth showing.
constexpr auto kEstimateAfter = std::chrono::seconds(1);

} // namespace

void ProgressTiming::report(int percent, ProgressClock::time_point now) {
    percent = std::clamp(percent, 0, 100);
    // Compares with the previous percentage, so percent_ may be overwritten only afterwards: 0, 0,
    // 5 keeps the first start, while 5, 0 takes a new one.
    if (!start_ || (percent == 0 && percent_ > 0))
        start_ = now;
    percent_ = percent;
}

ProgressClock::duration ProgressTiming::elapsed(ProgressClock::time_point now) const {
    return start_ ? std::max(now - *start_, ProgressClock::duration::zero())
                  : ProgressClock::duration::zero();
}

std::optional<ProgressClock::duration>
ProgressTiming::remaining(ProgressClock::time_point now) const {
    const ProgressClock::duration spent = elapsed(now);
    // The test for 0 also guards the division below.
    if (percent_ == 0 || spent < kEstimateAfter)
        return std::nullopt;
    // Assumes a steady rate: 25 percent after 10 s gives 10 * 75 / 25 = 30 s left.
    return spent * (100 - percent_) / percent_;
}

std::string formatDuration(ProgressClock::duration d) {
    const auto total = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    const long long seconds = std::max<long long>(total, 0);
    const auto twoDigits = [](long long n) {
        // Holds for 0 to 99 only; both callers pass a remainder of 60.
        return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
    };
    const long long hours = seconds / 3600;
    const long long minutes = seconds / 60 % 60;
    std::string text;
    // 3725 s becomes 1:02:05, but 125 s becomes 2:05, its minutes not padded.
    if (hours > 0) {
        text = std::to_string(hours);
        text += ':';
        text += twoDigits(minutes);
    } else {
        text = std::to_string(minutes);
    }
    text += ':';
    text += twoDigits(seconds % 60);
    return text;
}

std::string progressTimes(const ProgressTiming& timing, ProgressClock::time_point now) {
    if (!timing.started())
        return {};
    const auto left = timing.remaining(now);
    return formatDuration(timing.elapsed(now)) + " elapsed, " +
           (left ? formatDuration(*left) : std::string("--:--")) + " left";
}

} // namespace cli
