/*
 * Spaces out the attempts at one exchange and decides when a cancel may end them. The caller waits
 * in AwaitLine() for an open port, makes its attempt, then calls Failed() or Succeeded(). The time
 * of the first failure stays until a success, so a long run of failures counts as a line that is
 * down.
 */
#include "block_retry.h"

namespace vortan {

bool BlockRetry::LineDown() const {
    if (!line_.Channel().PortOpen())
        return true;
    return firstFailure_ && line_.Clock().TimedOut(*firstFailure_, line_.Timings().lineDownSeconds);
}

void BlockRetry::CheckCancel() {
    if (cancel_ == CancelAtRetry::Always || LineDown())
        host_.CheckCancel("");
    else
        host_.CheckCancel(kDoNotCancelText); // the request is used up: it never counts later
}

void BlockRetry::AwaitLine() {
    SerialChannel& channel = line_.Channel();
    if (channel.PortOpen())
        return;
    if (!lineLostShown_) {
        lineLostShown_ = true;
        line_.Log().LogString2File(std::string(kLineLostText));
        host_.ReportStatus(kLineLostText, true);
    }
    LineClock& clock = line_.Clock();
    for (;;) {
        CheckCancel();
        const double interval = line_.Timings().reopenInterval;
        // lastReopen_ outlives an outage, so a port lost again at once still waits out the
        // interval.
        if (lastReopen_ && !clock.TimedOut(*lastReopen_, interval)) {
            host_.Pause(clock.Remaining(*lastReopen_, interval));
            continue;
        }
        lastReopen_ = clock.Now();
        try {
            channel.Reopen();
        } catch (const ServerError&) { // still gone: the next try comes a second later
            continue;
        }
        line_.Log().LogString2File("Line back - " + ToText(channel.Settings()));
        lineLostShown_ = false;
        return;
    }
}

void BlockRetry::Failed(const ServerError& error, double attemptStart, Shown shown) {
    if (!firstFailure_)
        firstFailure_ = attemptStart;
    CheckCancel();
    if (shown == Shown::Error)
        host_.ReportStatus("Error - " + error.description(), true);
    // Measured from the attempt's start: with a pause of 1 s, a failure after 0.3 s waits 0.7 s,
    // and one after 2 s not at all.
    if (const double left = line_.Clock().Remaining(attemptStart, line_.Timings().retryPause);
        left > 0)
        host_.Pause(left);
}

} // namespace vortan
