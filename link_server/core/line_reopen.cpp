/*
 * Holds the drive's fixed framing and the close, set, open sequence for the line; a failed close
 * is logged and passed over, while a failed open is logged or rethrown as the caller chose.
 */
#include "line_reopen.h"

#include "link_error.h"
#include "serial_channel.h"

namespace vortan {

vortanmb32::LineSettings DriveLine(std::int32_t speed) {
    return {.baud = static_cast<std::uint32_t>(speed),
            .dataBits = 8,
            .twoStopBits = false,
            .parity = vortanmb32::Parity::Even};
}

void ReopenLine(ModbusLine& line, const vortanmb32::LineSettings& settings, ReopenFailure failure) {
    SerialChannel& channel = line.Channel();
    try {
        channel.PortOpen(false);
    } catch (const ServerError& e) { // nothing to close: the new settings still apply
        line.Log().LogErrorString2File(e.description());
    }
    channel.Settings(settings);
    try {
        channel.Reopen();
    } catch (const ServerError& e) {
        // Either way, the channel has already been given the new settings.
        if (failure == ReopenFailure::Raise)
            throw;
        line.Log().LogErrorString2File(e.description());
    }
}

} // namespace vortan
