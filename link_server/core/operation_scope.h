// The start and the end that every operation on the drive shares: what it does to the log as it
// starts, and frame logging ended however it ends. Each operation keeps its own choices here
// rather than the same lines written out in each.
#pragma once

#include "line_settings.h"
#include "link_error.h"
#include "modbus_transaction.h"

namespace vortan {

enum class RestoreLog { Quiet, Logged };

// Closes the port, sets the saved settings and opens it again. A step that fails is written to
// the log; the others still run. A port that does not open stays wanted open, for the polls.
void RestoreLineSettings(ModbusLine& line, const vortanmb32::LineSettings& saved,
                         RestoreLog logging);

struct OperationChoices {
    bool purgeLog = false;  // the operation starts a fresh log, the one before kept
    bool logFrames = false; // every frame it sends and receives goes to the log
    bool logFailure = true; // a failure is written to the log
    // After a failure the line goes back to the operator's settings (the operation may have
    // left it at another speed or parity).
    bool restoreLineOnFailure = false;
};

class OperationScope {
public:
    OperationScope(ModbusLine& line, const vortanmb32::LineSettings& saved,
                   OperationChoices choices);
    ~OperationScope();
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

    // The failure written to the log when the operation logs them; frame logging ends with it,
    // so what the operation does to clean up stays out of the log.
    void LogFailure(const ServerError& error);
    // The end of a failed run: LogFailure, then the line put back when the operation asks for it.
    void Failed(const ServerError& error);

private:
    ModbusLine& line_;
    vortanmb32::LineSettings saved_;
    OperationChoices choices_;
};

} // namespace vortan
