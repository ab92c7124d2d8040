// Puts the drive and the queued faults together: what goes back on the line for one
// request frame the line has accepted.
#pragma once

#include "drive_model.h"
#include "faults.h"

#include <optional>
#include <span>
#include <vector>

namespace drivesim {

struct Response {
    std::optional<std::vector<std::uint8_t>> reply;
    Fault fault = Fault::None; // the fault that took this request, for the log
};

Response respond(DriveModel& model, FaultQueue& faults, std::span<const std::uint8_t> frame);

const char* faultName(Fault fault);

} // namespace drivesim
