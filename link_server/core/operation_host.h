// What long work needs of the link object it runs in: the cancel check that also serves
// pending client calls, the status line and the progress.
#pragma once

#include "line_settings.h"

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
    // done of total, raised to the client as a whole percentage when it changes.
    virtual void ReportProgress(double done, double total) = 0;
};

// What a step does when the line is lost: before anything is written to the drive the
// operation fails with the line error; once the drive's flash is touched it waits for the line.
enum class LineWait { FailAtOnce, Await };

// The link object's own line steps that an operation calls.
class LineSetup {
public:
    virtual ~LineSetup() = default;
    // Moves drive and PC to the fastest speed both can use, keeping the old settings as
    // SavedSettings(), and sets the block size of memory writes.
    virtual void SelectDownloadSpeed(LineWait wait) = 0;
    // The drive has restarted with new code and answers at its power-on speed: wherever an
    // earlier speed switch left it, that is behind it now.
    virtual void DriveRestarted() = 0;
    // The operator's line settings, which an operation puts the line back to at its end.
    virtual const vortanmb32::LineSettings& SavedSettings() const = 0;
    // Reads the drive's identity and numbers and raises them to the client.
    virtual void PollDrive() = 0;
};

} // namespace vortan
