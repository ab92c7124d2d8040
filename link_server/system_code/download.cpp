#include "download.h"

#include "block_retry.h"
#include "bootstrap_load.h"
#include "download_image.h"
#include "hex_file_check.h"
#include "hex_file_reader.h"
#include "memory_compare.h"
#include "modbus_rtu.h"
#include "operation_failure.h"
#include "read_speed.h"
#include "system_code_header.h"

#include <QScopeGuard>
#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>

namespace vortan {

namespace {

// A drive that does not say which versions it takes: the range of the hardware of its time.
constexpr std::int32_t kOldHardwareFirst = 13;
constexpr std::int32_t kOldHardwareLast = 30;
constexpr std::int32_t kOldLowestVersion = 10;
constexpr std::int32_t kOldHighestVersion = 32;
constexpr double kStatusRepeatSeconds = 2;
constexpr std::size_t kVerifyChunk = 512;

std::int32_t AcceptedVersion(RegisterAccess& registers, std::int32_t reg,
                             std::int32_t hardwareVersion, std::int32_t oldDriveValue) {
    try {
        return static_cast<std::int32_t>(registers.ReadRegister(reg));
    } catch (const ServerError&) {
        return hardwareVersion >= kOldHardwareFirst && hardwareVersion <= kOldHardwareLast
                   ? oldDriveValue
                   : 0;
    }
}

void WriteEraseCommand(RegisterAccess& registers) {
    const std::int32_t one[] = {1};
    registers.WriteRegisters(drive::kEraseRegister, one);
}

// The drive's answer decides; a file that names another drive's product never reaches it.
void CheckDriveFitsFile(SystemCodeContext& c, const std::string& headerLine,
                        const SystemCodeHeader& header, double hardware) {
    double identity = 0;
    try {
        identity = c.registers.ReadRegister(drive::kIdentityRegister);
    } catch (const ServerError&) { // a drive without identity: only the product check differs
    }
    if (!HeaderFitsDriveType(headerLine, drive::DriveTypeNumber(identity)))
        throw LinkError(err::WrongDriveType);
    const auto hw = static_cast<std::int32_t>(hardware);
    const std::int32_t lowest = LowestAcceptedVersion(c.registers, hw);
    const std::int32_t highest = HighestAcceptedVersion(c.registers, hw);
    const bool versionAccepted = lowest <= header.version && header.version <= highest;
    const bool hardwareAccepted = header.lowestHardware <= hw && hw <= header.highestHardware;
    if (!versionAccepted && !hardwareAccepted)
        throw LinkError(err::IncompatibleHardware);
}

LinkError InvalidHexFile(const std::exception& fault) {
    return LinkError::WithDetail(err::InvalidHexFile, std::string(" - ") + fault.what());
}

// A system code file read line by line through the checks: a record that is cut short, has a
// wrong checksum or lands beyond the flash is refused rather than written, since it would put
// bytes nobody meant into the flash. Every refusal and read failure is "Invalid hex file" with
// its reason.
class CheckedFile {
public:
    explicit CheckedFile(HexFileReader& file) : file_(file), check_(kSystemCodeFileRules) {}

    struct Step {
        HexLine line;
        std::optional<HexData> data; // a data record's bytes, valid until the next step
    };

    // The next line; nothing after the last, once the file as a whole has passed.
    std::optional<Step> Next() {
        try {
            auto line = file_.Next();
            if (!line) {
                check_.Finish();
                return std::nullopt;
            }
            auto data = check_.Take(*line);
            return Step{*line, data};
        } catch (const HexFileFault& fault) {
            throw InvalidHexFile(fault);
        } catch (const std::system_error& e) {
            throw InvalidHexFile(e);
        }
    }

    const std::string& HeaderLine() const { return check_.HeaderLine(); }

private:
    HexFileReader& file_;
    HexFileCheck check_;
};

// The whole file checked before the drive is touched. Returns the kept start of the header
// line; the file stands at its start again.
std::string CheckSystemCodeFile(HexFileReader& file) {
    CheckedFile checked(file);
    while (checked.Next()) {
    }
    try {
        file.Rewind();
    } catch (const std::system_error& e) {
        throw InvalidHexFile(e);
    }
    return checked.HeaderLine();
}

// Sends the file as it is checked again line by line, so that a file changed since the first
// check sends nothing it has not passed.
void SendRecords(SystemCodeContext& c, HexFileReader& file, const std::string& fileName,
                 DownloadImage& image) {
    const std::string sending = "Sending " + fileName;
    c.host.ReportStatus(sending, false);
    LineClock& clock = c.line.Clock();
    double statusShown = clock.Now();
    const auto total = static_cast<double>(file.Length());
    double done = 0;
    c.host.ReportProgress(0, total);
    c.registers.ResetDriveMemory();
    // A lost or garbled reply to a block must not open a way to cancel what the sending loop
    // refuses: only a line that is down lets the operator give up.
    c.registers.RetryCancel = CancelAtRetry::OnlyWhenLineDown;
    const auto cancelAtRetry =
        qScopeGuard([&c] { c.registers.RetryCancel = CancelAtRetry::Always; });
    CheckedFile checked(file);
    while (const auto step = checked.Next()) {
        // Below the flash's end (checked), so the address fits.
        if (step->data) {
            c.registers.WriteDriveMemory(static_cast<std::int32_t>(step->data->address),
                                         step->data->bytes);
            if (c.verify) // kept only for a read-back to compare with
                image.Add(step->data->address, step->data->bytes);
        }
        done += static_cast<double>(step->line.length + step->line.endLength);
        c.host.ReportProgress(done, total);
        // Stopping half way would leave the drive without firmware: a cancel is answered with
        // a warning and the download goes on.
        if (c.host.CheckCancel(kDoNotCancelText))
            statusShown = clock.Now();
        else if (clock.TimedOut(statusShown, kStatusRepeatSeconds))
            c.host.ReportStatus(sending, false);
    }
    c.registers.FlushDriveMemory();
}

// The drive restarts with the new code at its power-on speed: it is asked who it is, one
// request at a time, until it answers or its restart time (10 s) has passed.
void WaitForRestartedDrive(SystemCodeContext& c) {
    LineClock& clock = c.line.Clock();
    const double start = clock.Now();
    for (;;) {
        const double attempt = clock.Now();
        try {
            c.line.ModbusTransaction(modbus::kReadHolding, drive::kIdentityRegister, 1, {}, 0);
            return;
        } catch (const ServerError&) {
        }
        c.host.CheckCancel("");
        if (clock.TimedOut(start, c.line.Timings().restartSeconds))
            throw LinkError(err::NotAnsweringAfterDownload);
        // A port that fails at once is not asked again sooner than a reply time-out later.
        if (const double left = clock.Remaining(attempt, c.line.Timings().retryPause); left > 0)
            c.host.Pause(left);
    }
}

// Reads back every byte the file wrote and compares it: the drive cannot checksum its memory,
// and a block it acknowledged may still hold something else.
void VerifyDownload(SystemCodeContext& c, const DownloadImage& image) {
    c.host.ReportStatus(kVerifyingStatus, false);
    WaitForRestartedDrive(c);
    ReadSpeed speed(c);
    try {
        speed.Raise();
        c.host.ReportStatus(kVerifyingStatus, false);
        const auto total = static_cast<double>(image.Size());
        double done = 0;
        c.host.ReportProgress(0, total);
        MemoryComparison comparison;
        for (const DownloadImage::Run& run : image.Runs()) {
            for (std::size_t at = 0; at < run.bytes.size(); at += kVerifyChunk) {
                const std::size_t n = std::min(kVerifyChunk, run.bytes.size() - at);
                const std::uint32_t address = run.address + static_cast<std::uint32_t>(at);
                const std::vector<std::uint8_t> held =
                    c.registers.ReadDriveMemory(address, static_cast<std::int64_t>(n));
                comparison.Compare(address, std::span(run.bytes).subspan(at, n), held);
                done += static_cast<double>(n);
                c.host.ReportProgress(done, total);
                c.host.CheckCancel("");
            }
        }
        speed.Restore();
        if (const auto failure = comparison.Failure()) {
            c.line.Log().LogString2File("Verify: " + std::to_string(comparison.Differing()) +
                                        " bytes differ from the file");
            throw *failure;
        }
        c.line.Log().LogString2File("Verify: the drive holds every byte of the file");
    } catch (...) {
        speed.Restore();
        throw;
    }
}

std::int16_t Failed(SystemCodeContext& c, OperationScope& scope, const ServerError& error) {
    scope.Failed(error);
    std::string cancelled(CancelledText(OperationMode::SendSystemCode));
    if (c.systemCodeIncomplete)
        cancelled += kIncompleteSystemCodeText;
    return ReportOrRaise(c, error, OperationMode::SendSystemCode, cancelled,
                         "Error sending system code - ");
}

} // namespace

std::int32_t LowestAcceptedVersion(RegisterAccess& registers, std::int32_t hardwareVersion) {
    return AcceptedVersion(registers, drive::kLowestAcceptedRegister, hardwareVersion,
                           kOldLowestVersion);
}

std::int32_t HighestAcceptedVersion(RegisterAccess& registers, std::int32_t hardwareVersion) {
    return AcceptedVersion(registers, drive::kHighestAcceptedRegister, hardwareVersion,
                           kOldHighestVersion);
}

void EraseFlash(SystemCodeContext& c) {
    c.host.ReportStatus("Erasing flash", false);
    try {
        WriteEraseCommand(c.registers);
    } catch (const ServerError& e) {
        if (IsLinkError(e, err::NegativeAcknowledge))
            throw LinkError(err::NegativeAcknowledge, "Drive is not 'OFF'");
        if (!IsLinkError(e, err::Timeout))
            throw;
    }
    WaitForEraseComplete(c);
}

void WaitForEraseComplete(SystemCodeContext& c) {
    const double start = c.line.Clock().Now();
    std::optional<ServerError> last;
    do {
        try {
            WriteEraseCommand(c.registers);
            last.reset();
        } catch (const ServerError& e) {
            last = e;
        }
        // The drive answers "no such register" once the erase is over.
        if (last && IsLinkError(*last, err::IllegalDataAddress))
            return;
    } while (!c.line.Clock().TimedOut(start, c.line.Timings().eraseSeconds));
    if (!last)
        throw LinkError(err::EraseNotConfirmed);
    throw *last;
}

std::int16_t DownloadSystemCode(SystemCodeContext& c, const std::string& fileName) {
    LogToFile& log = c.line.Log();
    OperationScope scope(
        c.line, c.lineSetup.SavedSettings(),
        {.purgeLog = true, .logFrames = true, .logFailure = true, .restoreLineOnFailure = true});
    try {
        log.LogString2File("Sending system code");
        c.host.ReportStatus("Sending system code", false);
        auto file = HexFileReader::Open(fileName);
        if (!file)
            throw LinkError(err::InvalidHexFile);
        const std::string headerLine = CheckSystemCodeFile(*file);
        const auto header = ReadSystemCodeHeader(headerLine);
        if (!header) // the check has read it already
            throw LinkError(err::InvalidHexFile);

        std::optional<double> hardware;
        try {
            hardware = c.registers.ReadRegister(drive::kHardwareVersionRegister);
        } catch (const ServerError&) { // no firmware answers
        }
        c.systemCodeIncomplete = false;
        if (hardware) {
            CheckDriveFitsFile(c, headerLine, *header, *hardware);
            c.systemCodeIncomplete = true;
            EraseFlash(c);
        } else {
            if (c.line.ModbusAddress != drive::kDownloadProgramAddress)
                throw LinkError(err::BootloadNotPossible);
            BootstrapLoad(c);
            c.systemCodeIncomplete = true;
        }
        c.lineSetup.SelectDownloadSpeed();
        DownloadImage image;
        SendRecords(c, *file, fileName, image);
        try {
            const std::int32_t one[] = {1};
            c.registers.WriteRegisters(drive::kDownloadEndRegister, one);
        } catch (const ServerError&) { // the drive restarts with the new code: no answer needed
        }
        c.systemCodeIncomplete = false;
        RestoreLineSettings(c.line, c.lineSetup.SavedSettings(), RestoreLog::Logged);
        if (c.verify) {
            try {
                VerifyDownload(c, image);
            } catch (const ServerError& e) {
                // The code is whole and sent; only the comparison was given up.
                if (!IsLinkError(e, err::Cancelled) || c.mode != OperationMode::SendSystemCode)
                    throw;
                scope.LogFailure(e);
                c.lineSetup.PollDrive();
                c.host.ReportStatus(fileName + " sent - verify cancelled", false);
                return -1;
            }
        }
        c.lineSetup.PollDrive();
        c.host.ReportStatus(fileName + " sent", false);
        log.LogString2File(fileName + " sent");
        return 0;
    } catch (const std::exception& e) {
        return Failed(c, scope, AsServerError(e));
    }
}

} // namespace vortan
