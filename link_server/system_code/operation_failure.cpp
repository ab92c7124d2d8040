#include "operation_failure.h"

#include <filesystem>
#include <new>

namespace vortan {

ServerError AsServerError(const std::exception& e) {
    if (const auto* server = dynamic_cast<const ServerError*>(&e))
        return *server;
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        return platform::error(platform::OutOfMemory);
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&e) != nullptr)
        return platform::error(platform::FileAccess, e.what());
    return platform::error(platform::InvalidArgument, e.what());
}

void LogFailure(ModbusLine& line, const ServerError& error) {
    line.Log().LogErrorString2File(error.description());
    line.LogFrames = false;
}

std::int16_t ReportOrRaise(SystemCodeContext& c, const ServerError& error, OperationMode own,
                           std::string_view cancelled, std::string_view failedPrefix) {
    if (c.mode != own)
        throw error;
    if (IsLinkError(error, err::Cancelled))
        c.host.ReportStatus(cancelled, false);
    else
        c.host.ReportStatus(std::string(failedPrefix) + error.description(), false);
    return -1;
}

void RestoreLineSettings(ModbusLine& line, const vortanmb32::LineSettings& saved,
                         RestoreLog logging) {
    SerialChannel& channel = line.Channel();
    const auto step = [&line](auto&& action) {
        try {
            action();
        } catch (const ServerError& e) {
            line.Log().LogErrorString2File(e.description());
        }
    };
    step([&] { channel.PortOpen(false); });
    channel.Settings(saved);
    if (logging == RestoreLog::Logged)
        line.Log().LogString2File("Restore settings " + ToText(saved));
    // A port that cannot be opened now (the adapter is out) stays wanted, so the polls open
    // it by themselves once the device is back.
    step([&] { channel.Reopen(); });
}

} // namespace vortan
