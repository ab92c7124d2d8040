#include "operation_timing.h"

#include <algorithm>
#include <array>

namespace linkclient {

namespace {

struct PhaseStatus {
    std::string_view start; // the status texts that begin so
    Phase phase;
};

// The link server's texts for the work each phase does; a file name or a speed may follow.
constexpr std::array kPhaseStatuses{
    PhaseStatus{"Erasing flash", Phase::Erase},
    PhaseStatus{"Bootstrap mode - erasing flash", Phase::Erase},
    PhaseStatus{"Bootstrap mode - sending ", Phase::Send},
    PhaseStatus{"Sending ", Phase::Send},
    PhaseStatus{"Verifying", Phase::Verify},
    PhaseStatus{"Retrieving system code", Phase::ReadBack},
    PhaseStatus{"Getting system names from drive", Phase::Names},
    PhaseStatus{"Loading ", Phase::Load},
    PhaseStatus{"Looking for a drive at ", Phase::Search},
};

// The port gone, or the drive not answering a step that is tried again: no progress comes
// until the drive is back, however long that takes.
constexpr std::string_view kLineLostStatus = "Line lost - waiting for the drive";
constexpr std::string_view kRetryStatusStart = "Error - ";

// Below this the rate rests on too few steps to be worth showing.
constexpr std::int64_t kEstimateAfterMs = 1000;

std::string_view PhaseWord(Phase phase) {
    switch (phase) {
    case Phase::Erase:
        return "erasing";
    case Phase::Send:
        return "sending";
    case Phase::Verify:
        return "verifying";
    case Phase::ReadBack:
        return "reading back";
    case Phase::Names:
        return "reading names";
    case Phase::Load:
        return "loading";
    case Phase::Search:
        return "searching";
    case Phase::Unnamed:
        break;
    }
    return {};
}

std::string TwoDigits(std::int64_t n) {
    return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

} // namespace

std::optional<Phase> PhaseOfStatus(std::string_view status) {
    for (const PhaseStatus& known : kPhaseStatuses)
        if (status.starts_with(known.start))
            return known.phase;
    return std::nullopt;
}

void OperationTiming::start(std::int64_t nowMs) {
    *this = OperationTiming{};
    startMs_ = nowMs;
}

void OperationTiming::status(std::string_view text, std::int64_t nowMs) {
    if (!started())
        return;
    if (text == kLineLostStatus || text.starts_with(kRetryStatusStart)) {
        if (!waitSinceMs_)
            waitSinceMs_ = nowMs;
        return;
    }
    endWait(nowMs);
    // The same phase named again (its text shown again after a wait, or repeated while it
    // runs) goes on; a text that names none (a warning, a speed being tried) changes nothing.
    const std::optional<Phase> named = PhaseOfStatus(text);
    if (!named || *named == phase_)
        return;
    phase_ = *named;
    origin_.reset();
    waitedMs_ = 0;
}

void OperationTiming::progress(int percent, std::int64_t nowMs) {
    if (!started())
        return;
    percent = std::clamp(percent, 0, 100);
    // A step was made: the drive answers.
    endWait(nowMs);
    if (!origin_ || percent < percent_) {
        origin_ = Origin{nowMs, percent};
        waitedMs_ = 0;
    }
    percent_ = percent;
}

void OperationTiming::endWait(std::int64_t nowMs) {
    if (!waitSinceMs_)
        return;
    // A wait before the phase's first step is no part of its rate anyway.
    if (origin_)
        waitedMs_ += std::max<std::int64_t>(nowMs - std::max(*waitSinceMs_, origin_->ms), 0);
    waitSinceMs_.reset();
}

std::int64_t OperationTiming::elapsedMs(std::int64_t nowMs) const {
    return startMs_ ? std::max<std::int64_t>(nowMs - *startMs_, 0) : 0;
}

std::optional<std::int64_t> OperationTiming::leftMs(std::int64_t nowMs) const {
    if (!origin_ || waitingForDrive() || percent_ >= 100 || percent_ <= origin_->percent)
        return std::nullopt;
    const std::int64_t working = nowMs - origin_->ms - waitedMs_;
    if (working < kEstimateAfterMs)
        return std::nullopt;
    return working * (100 - percent_) / (percent_ - origin_->percent);
}

std::string OperationTiming::text(std::int64_t nowMs) const {
    if (!started())
        return {};
    std::string text = DurationText(elapsedMs(nowMs)) + " elapsed";
    if (waitingForDrive())
        return text + ", waiting for the drive";
    if (const std::optional<std::int64_t> left = leftMs(nowMs)) {
        text += ", ";
        if (const std::string_view word = PhaseWord(phase_); !word.empty()) {
            text += word;
            text += ": ";
        }
        // Rounded up to the second: "0:00 left" while work remains would be a promise.
        text += "about " + DurationText(*left + 999) + " left";
    }
    return text;
}

std::string DurationText(std::int64_t ms) {
    const std::int64_t seconds = std::max<std::int64_t>(ms, 0) / 1000;
    const std::int64_t hours = seconds / 3600;
    const std::int64_t minutes = seconds / 60 % 60;
    std::string text =
        hours > 0 ? std::to_string(hours) + ':' + TwoDigits(minutes) : std::to_string(minutes);
    return text + ':' + TwoDigits(seconds % 60);
}

} // namespace linkclient
