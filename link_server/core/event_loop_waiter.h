// Waits for reply bytes in the thread's event loop: the thread sleeps until the port has
// input, the time is up or an event arrives, and client calls and timers are served meanwhile.
#pragma once

#include "line_waiter.h"

namespace vortan {

class EventLoopWaiter : public LineWaiter {
public:
    void WaitForInput(SerialChannel& channel, double seconds) override;
    // Serves the thread's events for the given time; ends early when the thread is asked to
    // stop.
    static void Sleep(double seconds);
};

} // namespace vortan
