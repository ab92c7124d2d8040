/*
 * Applies an operation's log choices on construction and ends frame logging on failure and again
 * in the destructor; the line is reopened with the saved settings when a failed run asked for it.
 */
#include "operation_scope.h"

#include "line_reopen.h"
#include "serial_channel.h"

namespace vortan {

void RestoreLineSettings(ModbusLine& line, const vortanmb32::LineSettings& saved,
                         RestoreLog logging) {
    if (logging == RestoreLog::Logged)
        line.Log().LogString2File("Restore settings " + ToText(saved));
    ReopenLine(line, saved, ReopenFailure::Log);
}

OperationScope::OperationScope(ModbusLine& line, const vortanmb32::LineSettings& saved,
                               OperationChoices choices)
    : line_(line), saved_(saved), choices_(choices) {
    if (choices_.purgeLog)
        line_.Log().PurgeLogFile();
    if (choices_.logFrames)
        line_.LogFrames = true;
}

OperationScope::~OperationScope() {
    line_.LogFrames = false;
}

void OperationScope::LogFailure(const ServerError& error) {
    if (choices_.logFailure)
        line_.Log().LogErrorString2File(error.description());
    // Cleared before Failed reopens the line, and whatever logFailure says.
    line_.LogFrames = false;
}

void OperationScope::Failed(const ServerError& error) {
    LogFailure(error);
    // Quiet drops the announcement only; ReopenLine is still told to log its failures.
    if (choices_.restoreLineOnFailure)
        RestoreLineSettings(line_, saved_, RestoreLog::Quiet);
}

} // namespace vortan
