// Moving the line to other settings: the one way the port is closed, set and opened again.
#pragma once

#include "line_settings.h"
#include "modbus_transaction.h"

#include <cstdint>

namespace vortan {

// The drive's Modbus line at this speed: even parity, 8 data bits, 1 stop bit.
vortanmb32::LineSettings DriveLine(std::int32_t speed);

enum class ReopenFailure {
    Raise, // the caller decides: a port that does not open fails its step
    Log,   // written to the line's log; what follows on the line fails by itself
};

// Closes the port, sets the settings and opens it again. A port that does not open stays wanted
// open, so that the polls and the line waits open it once the device is back.
void ReopenLine(ModbusLine& line, const vortanmb32::LineSettings& settings, ReopenFailure failure);

} // namespace vortan
