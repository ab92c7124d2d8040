// Pieces the system code operations share on their way out: one error type for whatever went
// wrong, and the report of a failure to the client or to the operation that ran this one as a
// step.
#pragma once

#include "link_error.h"
#include "operation_scope.h"
#include "system_code_context.h"

#include <cstdint>
#include <exception>
#include <string_view>

namespace vortan {

// The error as the link server reports it: a ServerError as it is, anything else (a file
// system or memory failure) as a platform error with its text.
ServerError AsServerError(const std::exception& e);

// The end of a failed operation: run for the client's own request (mode `own`) it shows
// `cancelled` for the cancel error, else `failedPrefix` and the error's text, and returns -1;
// run as a step of another operation it raises the error again for that one.
std::int16_t ReportOrRaise(SystemCodeContext& context, const ServerError& error, OperationMode own,
                           std::string_view cancelled, std::string_view failedPrefix);

} // namespace vortan
