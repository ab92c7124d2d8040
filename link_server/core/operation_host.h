// What long work needs of the link object it runs in: the cancel check that also serves
// pending client calls, and the status line.
#pragma once

#include <string_view>

namespace vortan {

class OperationHost {
public:
    virtual ~OperationHost() = default;
    // Lets pending calls run; throws the cancel error when the work must stop (see the link
    // object), else reports whether a cancel was asked for.
    virtual bool CheckCancel(std::string_view text) = 0;
    virtual void ReportStatus(std::string_view text, bool temporary) = 0;
    // Sleeps in the event loop, serving pending calls, so that a retry that fails at once
    // does not spin.
    virtual void Pause(double seconds) = 0;
};

} // namespace vortan
