// Pieces the system code operations share on their way out: one error type for whatever went
// wrong, and putting the line back to the operator's settings.
#pragma once

#include "link_error.h"
#include "modbus_transaction.h"
#include "system_code_context.h"

#include <cstdint>
#include <exception>
#include <string_view>

namespace vortan {

// The error as the link server reports it: a ServerError as it is, anything else (a file
// system or memory failure) as a platform error with its text.
ServerError AsServerError(const std::exception& e);

// Writes the failure to the log and ends the frame logging of the operation.
void LogFailure(ModbusLine& line, const ServerError& error);

// The end of a failed operation: run for the client's own request (mode `own`) it shows
// `cancelled` for the cancel error, else `failedPrefix` and the error's text, and returns -1;
// run as a step of another operation it raises the error again for that one.
std::int16_t ReportOrRaise(SystemCodeContext& context, const ServerError& error, OperationMode own,
                           std::string_view cancelled, std::string_view failedPrefix);

enum class RestoreLog { Quiet, Logged };

// Closes the port, sets the saved settings and opens it again. A step that fails is written to
// the log; the others still run. A port that does not open stays wanted open, for the polls.
void RestoreLineSettings(ModbusLine& line, const vortanmb32::LineSettings& saved,
                         RestoreLog logging);

} // namespace vortan
