// The control commands read from stdin, one per line. A command acts on the drive and the
// fault queue and says what to print; saving and quitting are left to the caller.
#pragma once

#include "drive_model.h"
#include "faults.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drivesim {

struct LineStats {
    std::uint64_t received = 0;      // frames heard at the drive's speed with a good CRC
    std::uint64_t sent = 0;          // replies written to the line
    std::uint64_t receivedBytes = 0; // every byte heard from the PC side
    std::uint64_t sentBytes = 0;     // every byte of the replies written
    double lineSeconds = 0;          // what those bytes take on a line, at their speeds
    double gapSeconds = 0;           // the silence owed before each request heard
    std::uint64_t writes = 0;        // write requests (function 16) to this drive or broadcast
    std::uint64_t early = 0;         // requests that started within the silence after a reply
};

struct CommandResult {
    enum class Action { None, Save, Quit, Unplug, Plug, NotifyRxBytes, NotifyRequest };
    std::vector<std::string> lines; // printed before OK
    std::string error;              // when set: "ERR <error>" instead of OK
    Action action = Action::None;
    std::uint64_t count = 0; // NotifyRxBytes: the byte count to report
    FaultTarget request;     // NotifyRequest: the request to report
};

CommandResult runCommand(std::string_view line, DriveModel& model, FaultQueue& faults,
                         const LineStats& stats);

} // namespace drivesim
