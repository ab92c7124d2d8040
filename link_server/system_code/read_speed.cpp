#include "read_speed.h"

#include "drive_map.h"
#include "operation_failure.h"

namespace vortan {

void ReadSpeed::Raise() {
    SerialChannel& channel = c_.line.Channel();
    if (channel.BaudRate() != drive::kOperatorSpeed)
        return;
    c_.lineSetup.SelectDownloadSpeed();
    // A speed test that failed put the PC back at the saved settings.
    raised_ = channel.Settings() != c_.lineSetup.SavedSettings();
}

void ReadSpeed::Restore() noexcept {
    if (!raised_)
        return;
    raised_ = false;
    try {
        const std::int32_t value[] = {*drive::SpeedCode(drive::kOperatorSpeed)};
        c_.registers.WriteRegisters(drive::kSpeedRegister, value);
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
