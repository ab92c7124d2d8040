// How long an operation has run and about how long its current phase has left, worked out
// from the link object's status texts and progress as they arrive. An operation is phases
// (erase, send, verify, read back, names, search), each with a progress of its own from 0 to
// 100 (the erase has none): one rate for the whole operation would take one phase's pace for
// the next one's. No clock of its own, no Qt and no output: the caller passes the time of each
// event, in milliseconds on a steady clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace linkclient {

enum class Phase { Unnamed, Erase, Send, Verify, ReadBack, Names, Load, Search };

// The phase a status text of the link server names, if it names one.
std::optional<Phase> PhaseOfStatus(std::string_view status);

class OperationTiming {
public:
    // An operation starts: elapsed counts from here, and nothing of the last one is kept.
    void start(std::int64_t nowMs);
    bool started() const { return startMs_.has_value(); }

    // A status text of the link object. A text naming another phase than the current one
    // starts it; the line-lost and retry texts stop the estimate until another text or a
    // progress step shows the drive answering again. Ignored before start().
    void status(std::string_view text, std::int64_t nowMs);
    // A percentage raised by the link object. One lower than the last starts the phase
    // afresh (Clear All reads the code back, then sends it, each from 0). Ignored before
    // start().
    void progress(int percent, std::int64_t nowMs);

    bool waitingForDrive() const { return waitSinceMs_.has_value(); }
    std::int64_t elapsedMs(std::int64_t nowMs) const;
    // What the current phase has left at the rate it has made so far, the waits for the
    // drive not counted; none before the phase has moved or in its first second, when a step
    // or two would give a wild figure, and none once it is done.
    std::optional<std::int64_t> leftMs(std::int64_t nowMs) const;

    // "0:42 elapsed", "0:42 elapsed, verifying: about 0:24 left" (the phase named when a
    // status named it), "0:42 elapsed, waiting for the drive"; empty before start().
    std::string text(std::int64_t nowMs) const;

private:
    // Where the current phase's rate is counted from: its first progress step.
    struct Origin {
        std::int64_t ms;
        int percent;
    };
    void endWait(std::int64_t nowMs);

    std::optional<std::int64_t> startMs_;
    Phase phase_ = Phase::Unnamed;
    std::optional<Origin> origin_;
    int percent_ = 0;
    std::int64_t waitedMs_ = 0; // of the current phase since its origin
    std::optional<std::int64_t> waitSinceMs_;
};

// Whole seconds, rounded down: "m:ss", from an hour on "h:mm:ss"; below 0 as 0.
std::string DurationText(std::int64_t ms);

} // namespace linkclient
