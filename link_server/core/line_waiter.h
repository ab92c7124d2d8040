// How a Modbus transaction waits for the next reply byte. The link object's waiter sleeps in
// its thread's event loop, so client calls and timers are served while a reply is awaited.
#pragma once

namespace vortan {

class SerialChannel;

class LineWaiter {
public:
    virtual ~LineWaiter() = default;
    // Returns when input may be waiting on the channel's port, when `seconds` have passed, or
    // after other work of the thread ran. Throws the channel's error when the port was closed
    // or reopened meanwhile, and the cancel error when the link is being shut down.
    virtual void WaitForInput(SerialChannel& channel, double seconds) = 0;
};

} // namespace vortan
