/*
 * Moves an erase along only when a command arrives; one exactly length_ after the start completes
 * it.
 */
#include "erase_cycle.h"

namespace drivesim {

EraseCycle::Answer EraseCycle::command(Clock::time_point now) {
    if (!started_) {
        started_ = now;
        return Answer::Started;
    }
    if (now - *started_ < length_)
        return Answer::Erasing;
    started_.reset();
    return Answer::Complete;
}

} // namespace drivesim
