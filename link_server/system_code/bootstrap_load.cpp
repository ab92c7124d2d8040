#include "bootstrap_load.h"

#include "app_folder.h"
#include "bootstrap_image.h"
#include "cls_file.h"
#include "download.h"
#include "line_waiter.h"
#include "link_error.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vortan {

namespace {

constexpr double kWakeRoundSeconds = 1;

bool IsAcknowledge(std::uint8_t byte) {
    return byte == 0xC5 || byte == 0xD5;
}

// Read before the line is touched: a loader fed with nothing would run zeros on the drive.
BootstrapImage ReadLoaderImage(SystemCodeContext& c) {
    const auto found = FindReadOnlyFile(kBootstrapFileName, c.appFolder, c.dataFolder);
    if (!found)
        throw LinkError(err::BootstrapFileUnusable, linkErrorText(err::BootstrapFileUnusable) +
                                                        kBootstrapFileName + " not found");
    clsFile file;
    if (!file.OpenFile(found->string()))
        throw LinkError(err::BootstrapFileUnusable, linkErrorText(err::BootstrapFileUnusable) +
                                                        found->string() + " cannot be read");
    BootstrapImage image;
    while (!file.EndOfFile()) {
        image.AddLine(file.GetLine());
        c.host.CheckCancel("");
    }
    if (image.BytesTaken() == 0)
        throw LinkError(err::BootstrapFileUnusable, linkErrorText(err::BootstrapFileUnusable) +
                                                        found->string() + " holds no loader bytes");
    return image;
}

void ReopenWith(clsModbus& channel, const std::string& settings) {
    channel.PortOpen(false);
    channel.Settings(settings);
    channel.PortOpen(true);
}

// Zero bytes once a second until the loader answers; only the operator can end the wait.
void WakeLoader(SystemCodeContext& c) {
    clsModbus& channel = c.line.Channel();
    LineClock& clock = c.line.Clock();
    const std::uint8_t zero[] = {0};
    for (;;) {
        channel.OutputChar(zero);
        const double start = clock.Now();
        while (!clock.TimedOut(start, kWakeRoundSeconds)) {
            std::uint8_t byte = 0;
            const bool got = channel.InputByte(byte);
            c.host.CheckCancel("");
            if (got && IsAcknowledge(byte))
                return;
            if (!got)
                c.line.Waiter().WaitForInput(channel, clock.Remaining(start, kWakeRoundSeconds));
        }
    }
}

void WaitUntilSent(clsModbus& channel, std::size_t bytes) {
    // Sleeps a line time at a time: the drain has no descriptor to wait on.
    const double step = std::max(channel.LineSeconds(std::min<std::size_t>(bytes, 64)), 0.001);
    while (!channel.OutBufferEmpty())
        std::this_thread::sleep_for(std::chrono::duration<double>(step));
}

} // namespace

std::string BootstrapSettings(std::string_view settings) {
    const std::size_t comma = settings.find(',');
    std::string text(settings.substr(0, comma == std::string_view::npos ? 0 : comma + 1));
    text += "n,8,1";
    return text;
}

void BootstrapLoad(SystemCodeContext& c) {
    const BootstrapImage image = ReadLoaderImage(c);
    c.host.ReportStatus("No modbus found - press bootstrap buttons", false);
    clsModbus& channel = c.line.Channel();
    const std::string operatorSettings = channel.Settings();
    ReopenWith(channel, BootstrapSettings(operatorSettings));
    channel.FlushCombuffer();
    WakeLoader(c);

    c.host.ReportStatus("Bootstrap mode - sending bootstrap code", false);
    const std::vector<std::uint8_t> stream = image.Stream();
    c.host.ReportStatus("Bootstrap mode - sending download code", false);
    c.host.CheckCancel("");
    channel.OutputChar(stream);
    WaitUntilSent(channel, stream.size());

    c.host.ReportStatus("Bootstrap mode - erasing flash", false);
    ReopenWith(channel, operatorSettings);
    WaitForEraseComplete(c);
}

} // namespace vortan
