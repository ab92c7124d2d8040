#include "download.h"

#include "block_retry.h"
#include "bootstrap_load.h"
#include "cls_file.h"
#include "hex_record.h"
#include "operation_failure.h"
#include "system_code_header.h"

#include <QScopeGuard>
#include <limits>

namespace vortan {

namespace {

constexpr std::int32_t kLowestAcceptedRegister = 40142;
constexpr std::int32_t kHighestAcceptedRegister = 40143;
constexpr std::int32_t kEraseRegister = 70004;
constexpr std::int32_t kDownloadEndRegister = 70006;
constexpr double kEraseSeconds = 10;
// A drive that does not say which versions it takes: the range of the hardware of its time.
constexpr std::int32_t kOldHardwareFirst = 13;
constexpr std::int32_t kOldHardwareLast = 30;
constexpr std::int32_t kOldLowestVersion = 10;
constexpr std::int32_t kOldHighestVersion = 32;
constexpr double kStatusRepeatSeconds = 2;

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
    registers.WriteRegisters(kEraseRegister, one);
}

// The drive's answer decides; a file that names another drive's product never reaches it.
void CheckDriveFitsFile(SystemCodeContext& c, const std::string& headerLine,
                        const SystemCodeHeader& header, double hardware) {
    double identity = 0;
    try {
        identity = c.registers.ReadRegister(kIdentityRegister);
    } catch (const ServerError&) { // a drive without identity: only the product check differs
    }
    if (!HeaderFitsDriveType(headerLine, DriveTypeNumber(identity)))
        throw LinkError(err::WrongDriveType);
    const auto hw = static_cast<std::int32_t>(hardware);
    const std::int32_t lowest = LowestAcceptedVersion(c.registers, hw);
    const std::int32_t highest = HighestAcceptedVersion(c.registers, hw);
    const bool versionAccepted = lowest <= header.version && header.version <= highest;
    const bool hardwareAccepted = header.lowestHardware <= hw && hw <= header.highestHardware;
    if (!versionAccepted && !hardwareAccepted)
        throw LinkError(err::IncompatibleHardware);
}

void SendRecords(SystemCodeContext& c, clsFile& file, const std::string& fileName,
                 std::size_t headerLength) {
    const std::string sending = "Sending " + fileName;
    c.host.ReportStatus(sending, false);
    LineClock& clock = c.line.Clock();
    double statusShown = clock.Now();
    const auto total = static_cast<double>(file.fileLength());
    double done = static_cast<double>(headerLength) + 2;
    c.host.ReportProgress(0, total);
    c.registers.WriteDriveMemory(-2, {});
    // A lost or garbled reply to a block must not open a way to cancel what the sending loop
    // refuses: only a line that is down lets the operator give up.
    c.registers.RetryCancel = CancelAtRetry::OnlyWhenLineDown;
    const auto cancelAtRetry =
        qScopeGuard([&c] { c.registers.RetryCancel = CancelAtRetry::Always; });
    std::uint32_t base = 0;
    while (!file.EndOfFile()) {
        const std::string line = file.GetLine();
        if (const auto record = ReadHexRecord(line)) {
            if (!record->checksumMatches)
                c.line.Log().LogString2File("Warning - checksum does not match, sent as read: " +
                                            line);
            if (record->kind == HexRecordKind::Base) {
                base = record->base;
            } else if (record->kind == HexRecordKind::Data) {
                const std::uint64_t address = std::uint64_t{base} + record->offset;
                if (address > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                    throw platform::error(platform::Overflow);
                c.registers.WriteDriveMemory(static_cast<std::int32_t>(address), record->data);
            }
        }
        done += static_cast<double>(line.size()) + 2;
        c.host.ReportProgress(done, total);
        // Stopping half way would leave the drive without firmware: a cancel is answered with
        // a warning and the download goes on.
        if (c.host.CheckCancel(kDoNotCancelText))
            statusShown = clock.Now();
        else if (clock.TimedOut(statusShown, kStatusRepeatSeconds))
            c.host.ReportStatus(sending, false);
    }
    c.registers.WriteDriveMemory(-1, {});
}

std::int16_t Failed(SystemCodeContext& c, const ServerError& error) {
    LogFailure(c.line, error);
    RestoreLineSettings(c.line, RestoreLog::Quiet);
    std::string cancelled = "Send system code cancelled";
    if (c.systemCodeIncomplete)
        cancelled += kIncompleteSystemCodeText;
    return ReportOrRaise(c, error, OperationMode::SendSystemCode, cancelled,
                         "Error sending system code - ");
}

} // namespace

bool IsHexFile(std::string_view file) {
    try {
        clsFile reader;
        if (!reader.FileExists(file) || !reader.OpenFile(file))
            return false;
        if (reader.Search(kEndRecordUpper, 0) > 0)
            return true;
        return reader.Search(kEndRecordLower, 0) > 0;
    } catch (const std::exception&) { // a name the file system refuses is no HEX file either
        return false;
    }
}

std::int32_t LowestAcceptedVersion(RegisterAccess& registers, std::int32_t hardwareVersion) {
    return AcceptedVersion(registers, kLowestAcceptedRegister, hardwareVersion, kOldLowestVersion);
}

std::int32_t HighestAcceptedVersion(RegisterAccess& registers, std::int32_t hardwareVersion) {
    return AcceptedVersion(registers, kHighestAcceptedRegister, hardwareVersion,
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
    } while (!c.line.Clock().TimedOut(start, kEraseSeconds));
    if (!last)
        throw LinkError(err::EraseNotConfirmed);
    throw *last;
}

std::int16_t DownloadSystemCode(SystemCodeContext& c, const std::string& fileName) {
    clsLogToFile& log = c.line.Log();
    try {
        log.PurgeLogFile();
        c.line.LogFrames = true;
        log.LogString2File("Sending system code");
        c.host.ReportStatus("Sending system code", false);
        if (!IsHexFile(fileName))
            throw LinkError(err::InvalidHexFile);
        clsFile file;
        if (!file.OpenFile(fileName))
            throw LinkError(err::InvalidHexFile);
        const std::string headerLine = file.GetLine();
        const auto header = ReadSystemCodeHeader(headerLine);
        if (!header)
            throw LinkError(err::InvalidHexFile);

        std::optional<double> hardware;
        try {
            hardware = c.registers.ReadRegister(kHardwareVersionRegister);
        } catch (const ServerError&) { // no firmware answers
        }
        c.systemCodeIncomplete = false;
        if (hardware) {
            CheckDriveFitsFile(c, headerLine, *header, *hardware);
            c.systemCodeIncomplete = true;
            EraseFlash(c);
        } else {
            if (c.line.ModbusAddress != kBootstrapAddress)
                throw LinkError(err::BootloadNotPossible);
            BootstrapLoad(c);
            c.systemCodeIncomplete = true;
        }
        c.lineSetup.SelectDownloadSpeed();
        SendRecords(c, file, fileName, headerLine.size());
        try {
            const std::int32_t one[] = {1};
            c.registers.WriteRegisters(kDownloadEndRegister, one);
        } catch (const ServerError&) { // the drive restarts with the new code: no answer needed
        }
        c.systemCodeIncomplete = false;
        RestoreLineSettings(c.line, RestoreLog::Logged);
        c.lineSetup.PollDrive();
        c.host.ReportStatus(fileName + " sent", false);
        log.LogString2File(fileName + " sent");
        c.line.LogFrames = false;
        return 0;
    } catch (const std::exception& e) {
        return Failed(c, AsServerError(e));
    }
}

} // namespace vortan
