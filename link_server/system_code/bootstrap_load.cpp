#include "bootstrap_load.h"

#include "app_folder.h"
#include "bootstrap_image.h"
#include "download.h"
#include "hex_file_check.h"
#include "hex_file_reader.h"
#include "line_reopen.h"
#include "line_waiter.h"
#include "link_error.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace vortan {

namespace {

// A UART's transmit FIFO.
constexpr std::size_t kDrainMarginCharacters = 16;

bool IsAcknowledge(std::uint8_t byte) {
    return byte == drive::kBootstrapAcknowledge || byte == drive::kBootstrapAcknowledgeOther;
}

std::string FoldersText(const std::filesystem::path& appFolder,
                        const std::filesystem::path& dataFolder) {
    std::string text;
    for (const std::filesystem::path& folder : {appFolder, dataFolder}) {
        if (folder.empty())
            continue;
        text.append(text.empty() ? "" : " or ").append(folder.string());
    }
    return text;
}

// Read and checked before the line is touched: a loader fed with nothing would run zeros on the
// drive, one fed with a damaged record would run what nobody wrote.
BootstrapImage ReadLoaderImage(SystemCodeContext& c) {
    const auto found = FindReadOnlyFile(kBootstrapFileName, c.appFolder, c.dataFolder);
    if (!found)
        throw LinkError::WithDetail(err::BootstrapFileUnusable,
                                    std::string(kBootstrapFileName) + " not found in " +
                                        FoldersText(c.appFolder, c.dataFolder));
    std::error_code error;
    auto file = HexFileReader::Open(found->string(), error);
    if (!file)
        throw LinkError::WithDetail(err::BootstrapFileUnusable,
                                    found->string() + ": " + error.message());
    BootstrapImage image;
    HexFileCheck check(kBootstrapFileRules);
    try {
        while (const auto line = file->Next()) {
            if (const auto data = check.Take(*line))
                image.Add(data->address, data->bytes);
            c.host.CheckCancel("");
        }
        check.Finish();
    } catch (const std::system_error& e) {
        throw LinkError::WithDetail(err::BootstrapFileUnusable, found->string() + " " + e.what());
    } catch (const HexFileFault& fault) {
        throw LinkError::WithDetail(err::BootstrapFileUnusable,
                                    found->string() + ", " + fault.what());
    }
    if (image.BytesTaken() == 0)
        throw LinkError::WithDetail(err::BootstrapFileUnusable,
                                    found->string() + " holds no loader bytes");
    return image;
}

// Zero bytes once a second until the loader answers; only the operator can end the wait.
void WakeLoader(SystemCodeContext& c) {
    SerialChannel& channel = c.line.Channel();
    LineClock& clock = c.line.Clock();
    const std::uint8_t zero[] = {0};
    const double round = c.line.Timings().wakeRoundSeconds;
    for (;;) {
        channel.OutputChar(zero);
        const double start = clock.Now();
        while (!clock.TimedOut(start, round)) {
            std::uint8_t byte = 0;
            const bool got = channel.InputByte(byte);
            c.host.CheckCancel("");
            if (got && IsAcknowledge(byte))
                return;
            if (!got)
                c.line.Waiter().WaitForInput(channel, clock.Remaining(start, round));
        }
    }
}

// Closing the port discards what is still queued, so the stream must be out first: the queue
// drained, and the stream's own line time passed since it was handed over (the UART's FIFO
// and a pseudo-terminal's far end still hold bytes once the queue reports empty).
void WaitUntilSent(SerialChannel& channel, LineClock& clock, std::size_t bytes) {
    const double start = clock.Now();
    const double step = std::max(channel.LineSeconds(std::min<std::size_t>(bytes, 64)), 0.001);
    while (!channel.OutBufferEmpty())
        std::this_thread::sleep_for(std::chrono::duration<double>(step));
    const double lineTime = channel.LineSeconds(bytes + kDrainMarginCharacters);
    if (const double left = clock.Remaining(start, lineTime); left > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

} // namespace

vortanmb32::LineSettings BootstrapSettings(const vortanmb32::LineSettings& settings) {
    return {.baud = settings.baud,
            .dataBits = 8,
            .twoStopBits = false,
            .parity = vortanmb32::Parity::None};
}

void BootstrapLoad(SystemCodeContext& c, const std::string& file) {
    const BootstrapImage image = ReadLoaderImage(c);
    c.host.ReportStatus("No modbus found - press bootstrap buttons", false);
    SerialChannel& channel = c.line.Channel();
    const vortanmb32::LineSettings operatorSettings = channel.Settings();
    ReopenLine(c.line, BootstrapSettings(operatorSettings), ReopenFailure::Raise);
    channel.FlushCombuffer();
    WakeLoader(c);

    c.host.ReportStatus("Bootstrap mode - sending bootstrap code", false);
    const std::vector<std::uint8_t> stream = image.Stream();
    c.host.ReportStatus("Bootstrap mode - sending download code", false);
    c.host.CheckCancel("");
    // From here the download program may run and erase the flash.
    BeginFlashReplacement(c, {}, file);
    channel.OutputChar(stream);
    WaitUntilSent(channel, c.line.Clock(), stream.size());

    c.host.ReportStatus("Bootstrap mode - erasing flash", false);
    ReopenLine(c.line, operatorSettings, ReopenFailure::Raise);
    WaitForEraseComplete(c);
}

} // namespace vortan
