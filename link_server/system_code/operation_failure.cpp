/*
 * Brings a caught exception into the one error type, then lets the context's mode decide whether
 * it ends as a status line or travels on.
 */
#include "operation_failure.h"

#include <filesystem>
#include <new>

namespace vortan {

ServerError AsServerError(const std::exception& e) {
    // Tested first, so an error that already has its own code keeps it.
    if (const auto* server = dynamic_cast<const ServerError*>(&e))
        return *server;
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        return platform::error(platform::OutOfMemory);
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&e) != nullptr)
        return platform::error(platform::FileAccess, e.what());
    return platform::error(platform::InvalidArgument, e.what());
}

std::int16_t ReportOrRaise(SystemCodeContext& c, const ServerError& error, OperationMode own,
                           std::string_view cancelled, std::string_view failedPrefix) {
    // Nothing is shown in this case; the outer operation reports the failure, so the operator sees
    // it once.
    if (c.mode != own)
        throw error;
    if (IsLinkError(error, err::Cancelled))
        c.host.ReportStatus(cancelled, false);
    else
        c.host.ReportStatus(std::string(failedPrefix) + error.description(), false);
    return -1;
}

} // namespace vortan
