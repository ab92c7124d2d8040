// What the drive search works with: the line, the host's cancel check, status and progress, and
// the link object's two line steps it needs. Deliberately not the link object itself.
#pragma once

#include "line_settings.h"
#include "modbus_transaction.h"
#include "operation_host.h"

#include <cstdint>
#include <string>

namespace vortan {

// A port, speed and address, as the operator chooses them with SetCommsParameters.
struct CommsChoice {
    std::int16_t port = 0;
    std::int32_t speed = 0;
    std::int16_t address = 0;
};

class DriveScanSetup {
public:
    virtual ~DriveScanSetup() = default;
    // Closes the port and opens it with these settings; a port that does not open stays wanted
    // open for the polls, and the next request reports it.
    virtual void SwitchLine(const vortanmb32::LineSettings& settings) = 0;
    // Makes these the operator's comms as SetCommsParameters does, polls the drive, and returns
    // what the poll shows of it.
    virtual std::string UseFoundComms(const CommsChoice& comms) = 0;
};

struct DriveScanContext {
    ModbusLine& line;
    OperationHost& host;
    DriveScanSetup& setup;
};

} // namespace vortan
