#include "read_speed.h"

#include "drive_map.h"
#include "exchange_outcome.h"
#include "modbus_rtu.h"
#include "operation_failure.h"

namespace vortan {

namespace {
// A busy drive did not take the write; it is given this many tries, a retry pause apart.
constexpr int kBusyRepeats = 5;
} // namespace

void ReadSpeed::Raise() {
    SerialChannel& channel = c_.line.Channel();
    if (channel.BaudRate() != drive::kOperatorSpeed)
        return;
    try {
        c_.lineSetup.SelectDownloadSpeed(LineWait::FailAtOnce);
    } catch (...) {
        // A switch that failed half way still puts back what it moved.
        raised_ = true;
        throw;
    }
    // A speed test that failed put the PC back at the saved settings.
    raised_ = channel.Settings() != c_.lineSetup.SavedSettings();
}

void ReadSpeed::Restore() noexcept {
    if (!raised_)
        return;
    raised_ = false;
    try {
        // Not repeated: the drive moves as soon as it has answered, so a repeat would go unheard
        // at the fast speed. A drive that did not hear it is left to the polls, which know that
        // this link left it at the download speed.
        const std::int32_t code = *drive::SpeedCode(drive::kOperatorSpeed);
        for (int busy = 1;; ++busy) {
            try {
                c_.registers.WriteRegisterOnce(drive::kSpeedRegister, code);
                break;
            } catch (const ServerError& e) {
                if (!RefusedAsBusy(e) || busy >= kBusyRepeats)
                    throw;
                c_.host.Pause(c_.line.Timings().retryPause);
            }
        }
    } catch (const std::exception& e) {
        c_.line.Log().LogErrorString2File(e.what());
    }
    try {
        RestoreLineSettings(c_.line, c_.lineSetup.SavedSettings(), RestoreLog::Logged);
    } catch (const std::exception& e) {
        c_.line.Log().LogErrorString2File(e.what());
    }
}

} // namespace vortan
