#include "download.h"

#include "block_retry.h"
#include "bootstrap_load.h"
#include "download_image.h"
#include "exchange_outcome.h"
#include "line_reopen.h"
#include "memory_compare.h"
#include "modbus_rtu.h"
#include "operation_failure.h"
#include "read_speed.h"
#include "system_code_file.h"
#include "system_code_header.h"

#include <QScopeGuard>
#include <algorithm>
#include <optional>
#include <string_view>

namespace vortan {

namespace {

// A drive that does not say which versions it takes: the range of the hardware of its time.
constexpr std::int32_t kOldHardwareFirst = 13;
constexpr std::int32_t kOldHardwareLast = 30;
constexpr std::int32_t kOldLowestVersion = 10;
constexpr std::int32_t kOldHighestVersion = 32;
constexpr double kStatusRepeatSeconds = 2;
constexpr std::size_t kVerifyChunk = 512;

// Only a drive that lacks the register gets the old drives' range; a lost reply fails the
// download before anything is erased.
std::int32_t AcceptedVersion(RegisterAccess& registers, std::int32_t reg,
                             std::int32_t hardwareVersion, std::int32_t oldDriveValue) {
    if (const auto value = IfPresent([&] { return registers.ReadRegister(reg); }))
        return static_cast<std::int32_t>(*value);
    return hardwareVersion >= kOldHardwareFirst && hardwareVersion <= kOldHardwareLast
               ? oldDriveValue
               : 0;
}

// One erase command, not repeated here: the erase protocol decides what a failure means.
void WriteEraseCommand(RegisterAccess& registers) {
    registers.WriteRegisterOnce(drive::kEraseRegister, 1);
}

// Identity requests after a lost hardware-version read, a reply time-out apart, before the
// drive is taken for one without firmware.
constexpr int kNoFirmwareLooks = 2;

// The hardware version, or nothing when no firmware answers for a while: the read lost, and
// then kNoFirmwareLooks identity requests lost too. An exception answer to either is an
// answer: the firmware is there, and the download fails with that error.
std::optional<double> HardwareVersion(SystemCodeContext& c) {
    try {
        return c.registers.ReadRegister(drive::kHardwareVersionRegister);
    } catch (const ServerError& e) {
        // A port that is gone is the line's failure, not a drive without firmware.
        if (!e.lost() || !c.line.Channel().PortOpen())
            throw;
        for (int look = 0; look < kNoFirmwareLooks; ++look) {
            const double attempt = c.line.Clock().Now();
            try {
                c.line.ModbusTransaction(modbus::kReadHolding, drive::kIdentityRegister, 1, {}, 0);
            } catch (const ServerError& identity) {
                if (!identity.lost())
                    throw;
                c.host.CheckCancel("");
                if (const double left =
                        c.line.Clock().Remaining(attempt, c.line.Timings().replySilence);
                    left > 0)
                    c.host.Pause(left);
                continue;
            }
            throw; // the firmware answers: the hardware-version read was only lost
        }
        c.line.Log().LogString2File("No firmware answers");
        return std::nullopt;
    }
}

// The drive's answer decides; a file that names another drive's product never reaches it.
// Returns the identity read (0 for a drive without one).
double CheckDriveFitsFile(SystemCodeContext& c, const std::string& headerLine,
                          const SystemCodeHeader& header, double hardware) {
    // A drive without identity: only the product check differs.
    const double identity =
        IfPresent([&] { return c.registers.ReadRegister(drive::kIdentityRegister); }).value_or(0);
    CheckHeaderFitsDrive(headerLine, identity);
    const auto hw = static_cast<std::int32_t>(hardware);
    const std::int32_t lowest = LowestAcceptedVersion(c.registers, hw);
    const std::int32_t highest = HighestAcceptedVersion(c.registers, hw);
    const bool versionAccepted = lowest <= header.version && header.version <= highest;
    const bool hardwareAccepted = header.lowestHardware <= hw && hw <= header.highestHardware;
    if (!versionAccepted && !hardwareAccepted)
        throw LinkError(err::IncompatibleHardware);
    return identity;
}

// What the drive says of itself before the erase, for the record of the download. Only a
// description: a drive that does not answer it is still erased (the erase decides).
DriveBeforeErase DriveSeenBeforeErase(SystemCodeContext& c, double identity, double hardware) {
    DriveBeforeErase seen{.identity = std::nullopt,
                          .softwareVersion = std::nullopt,
                          .hardwareVersion = static_cast<std::int32_t>(hardware)};
    if (identity != 0) // 0: a drive without one, which no identity will tell later
        seen.identity = static_cast<std::int32_t>(identity);
    try {
        if (const auto software = IfPresent(
                [&] { return c.registers.ReadRegister(drive::kSoftwareVersionRegister); }))
            seen.softwareVersion = static_cast<std::int32_t>(*software);
    } catch (const ServerError& e) {
        if (IsLinkError(e, err::Cancelled))
            throw;
    }
    return seen;
}

// The first erase request was refused: nothing was erased, the drive is as it was.
void WithdrawFlashReplacement(SystemCodeContext& c) {
    c.systemCodeIncomplete = false;
    c.record.Withdrawn();
}

// Sends the checked image, record by record in the file's order.
void SendRecords(SystemCodeContext& c, const DownloadImage& image, const std::string& fileName) {
    const std::string sending = "Sending " + fileName;
    c.host.ReportStatus(sending, false);
    LineClock& clock = c.line.Clock();
    double statusShown = clock.Now();
    const auto total = static_cast<double>(image.Size());
    double done = 0;
    c.host.ReportProgress(0, total);
    c.registers.ResetDriveMemory();
    // A lost or garbled reply to a block must not open a way to cancel what the sending loop
    // refuses: only a line that is down lets the operator give up.
    c.registers.RetryCancel = CancelAtRetry::OnlyWhenLineDown;
    const auto cancelAtRetry =
        qScopeGuard([&c] { c.registers.RetryCancel = CancelAtRetry::Always; });
    for (const DownloadImage::Piece& piece : image.Pieces()) {
        // Below the flash's end (checked), so the address fits.
        c.registers.WriteDriveMemory(static_cast<std::int32_t>(piece.address), piece.bytes);
        done += static_cast<double>(piece.bytes.size());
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

// The speeds a restarted drive is looked for at: the operator's first, then every other speed
// the drive documents (its power-on speed may be another).
std::vector<std::int32_t> RestartSpeeds(std::int32_t operatorSpeed) {
    std::vector<std::int32_t> speeds{operatorSpeed};
    for (const drive::SpeedRow& row : drive::kSpeedTable)
        if (row.speed != operatorSpeed)
            speeds.push_back(row.speed);
    return speeds;
}

// The drive restarts with the new code at its power-on speed: it is asked who it is, one
// request at a time and at each speed in turn, until it answers or its restart time has
// passed. A port that is gone is waited for meanwhile. Returns the speed it answered at; the
// PC's line is left there.
std::int32_t WaitForRestartedDrive(SystemCodeContext& c) {
    LineClock& clock = c.line.Clock();
    BlockRetry retry(c.line, c.host, CancelAtRetry::Always);
    const vortanmb32::LineSettings saved = c.lineSetup.SavedSettings();
    const std::vector<std::int32_t> speeds = RestartSpeeds(static_cast<std::int32_t>(saved.baud));
    const double start = clock.Now();
    for (std::size_t look = 0;; ++look) {
        const std::int32_t speed = speeds[look % speeds.size()];
        if (c.line.Channel().BaudRate() != speed || !c.line.Channel().PortOpen())
            ReopenLine(c.line, DriveLine(speed), ReopenFailure::Log);
        retry.AwaitLine();
        const double attempt = clock.Now();
        try {
            c.line.ModbusTransaction(modbus::kReadHolding, drive::kIdentityRegister, 1, {}, 0);
            c.lineSetup.DriveRestarted();
            if (speed != static_cast<std::int32_t>(saved.baud))
                c.line.Log().LogString2File("The drive answers at " + std::to_string(speed) +
                                            " bit/s after the download");
            return speed;
        } catch (const ServerError&) { // not yet, or not at this speed
        }
        c.host.CheckCancel("");
        if (clock.TimedOut(start, c.line.Timings().restartSeconds)) {
            RestoreLineSettings(c.line, saved, RestoreLog::Quiet);
            throw LinkError(err::NotAnsweringAfterDownload);
        }
        // A port that fails at once is not asked again sooner than a reply time-out later.
        if (const double left = clock.Remaining(attempt, c.line.Timings().retryPause); left > 0)
            c.host.Pause(left);
    }
}

// Reads back every byte the file wrote and compares it: the drive cannot checksum its memory,
// and a block it acknowledged may still hold something else.
// Returns the speed the drive was found and read at.
std::int32_t VerifyDownload(SystemCodeContext& c, const DownloadImage& image) {
    c.host.ReportStatus(kVerifyingStatus, false);
    const vortanmb32::LineSettings saved = c.lineSetup.SavedSettings();
    const std::int32_t found = WaitForRestartedDrive(c);
    ReadSpeed speed(c);
    try {
        // A drive found at another speed is read there: the operator's choice stays, and the
        // drive is not moved on a guess.
        if (found == static_cast<std::int32_t>(saved.baud))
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
        if (found != static_cast<std::int32_t>(saved.baud))
            RestoreLineSettings(c.line, saved, RestoreLog::Logged);
        if (const auto failure = comparison.Failure()) {
            c.line.Log().LogString2File("Verify: " + std::to_string(comparison.Differing()) +
                                        " bytes differ from the file");
            throw *failure;
        }
        c.line.Log().LogString2File("Verify: the drive holds every byte of the file");
        return found;
    } catch (...) {
        speed.Restore();
        if (found != static_cast<std::int32_t>(saved.baud))
            RestoreLineSettings(c.line, saved, RestoreLog::Quiet);
        throw;
    }
}

// Whether the drive answers at the line's present speed: one identity request, not repeated.
bool AnswersHere(SystemCodeContext& c) {
    try {
        c.line.ModbusTransaction(modbus::kReadHolding, drive::kIdentityRegister, 1, {}, 0);
        return true;
    } catch (const ServerError&) {
        return false;
    }
}

// The end of the download: the drive restarts with the new code, so a lost answer is what to
// expect and the write is never repeated blindly once it reached the line. A write that never
// left (the port gone before it) or that the drive refused as busy is sent again; any other
// refusal means the drive did not take the end of the download. When the port went away
// while the answer was awaited, the line is waited for and the drive's speed tells: a drive
// that restarted answers at its power-on speed, one still at the download speed is told again.
void EndDownload(SystemCodeContext& c) {
    BlockRetry retry(c.line, c.host, CancelAtRetry::OnlyWhenLineDown);
    for (;;) {
        retry.AwaitLine();
        const double attemptStart = retry.Now();
        const std::uint64_t sent = c.line.RequestsSent();
        try {
            c.registers.WriteRegisterOnce(drive::kDownloadEndRegister, 1);
            return;
        } catch (const ServerError& e) {
            if (e.refused() && !RefusedAsBusy(e))
                throw LinkError(err::DownloadEndRefused,
                                linkErrorText(err::DownloadEndRefused) + " - " + e.description());
            if (!e.lost() && !RefusedAsBusy(e))
                throw;
            const bool reachedLine = e.lost() && c.line.RequestsSent() != sent;
            if (reachedLine && c.line.Channel().PortOpen())
                return;
            retry.Failed(e, attemptStart);
            if (!reachedLine)
                continue;
            retry.AwaitLine();
            if (!AnswersHere(c))
                return;
            c.line.Log().LogString2File("The drive still answers at " +
                                        std::to_string(c.line.Channel().BaudRate()) +
                                        " bit/s after the line was lost: the end of the download "
                                        "is sent again");
        }
    }
}

std::int16_t Failed(SystemCodeContext& c, OperationScope& scope, const ServerError& error) {
    scope.Failed(error);
    std::string cancelled(CancelledText(OperationMode::SendSystemCode));
    if (c.systemCodeIncomplete)
        cancelled += kIncompleteSystemCodeText;
    return ReportOrRaise(c, WithIncompleteNote(c, error), OperationMode::SendSystemCode, cancelled,
                         kSendSystemCodeFailed);
}

} // namespace

void BeginFlashReplacement(SystemCodeContext& c, const DriveBeforeErase& drive,
                           const std::string& file) {
    c.systemCodeIncomplete = true;
    c.record.Begins(drive, file);
}

ServerError WithIncompleteNote(const SystemCodeContext& c, const ServerError& error) {
    if (!c.systemCodeIncomplete || IsLinkError(error, err::Cancelled))
        return error;
    return ServerError(error.number(),
                       error.description() + std::string(kIncompleteSystemCodeText));
}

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
    RunErase(c, EraseStart::CheckDriveOff);
}

void WaitForEraseComplete(SystemCodeContext& c) {
    RunErase(c, EraseStart::Started);
}

void RunErase(SystemCodeContext& c, EraseStart how) {
    LineClock& clock = c.line.Clock();
    BlockRetry retry(c.line, c.host, CancelAtRetry::OnlyWhenLineDown);
    for (bool repeated = false;; repeated = true) {
        retry.AwaitLine();
        const double start = clock.Now();
        bool first = true;
        bool answered = false;
        bool portLost = false;
        std::optional<ServerError> last;
        do {
            const double attemptStart = clock.Now();
            try {
                WriteEraseCommand(c.registers);
                answered = true;
                last.reset();
                retry.Succeeded();
            } catch (const ServerError& e) {
                const bool firstOfAll = first && !repeated && how == EraseStart::CheckDriveOff;
                // The drive answers "no such register" once the erase is over; the first write
                // of all only starts it (where a repeated protocol's first write may find it
                // over already).
                if (LacksRegister(e) && !firstOfAll)
                    return;
                if (firstOfAll && e.refused() &&
                    e.exceptionCode() ==
                        static_cast<std::uint8_t>(modbus::Exception::NegativeAcknowledge)) {
                    WithdrawFlashReplacement(c);
                    throw LinkError(err::NegativeAcknowledge, "Drive is not 'OFF'");
                }
                // The first write refused, even as busy, erased nothing: the download ends
                // before the erase, as any refusal does there.
                if (firstOfAll && e.refused()) {
                    WithdrawFlashReplacement(c);
                    throw;
                }
                if (e.refused() && !RefusedAsBusy(e))
                    throw;
                last = e;
                if (!c.line.Channel().PortOpen()) {
                    portLost = true;
                    break;
                }
                // A drive busy erasing may leave a write unanswered: not yet a line fault, and
                // nothing to show the operator.
                retry.Failed(e, attemptStart, BlockRetry::Shown::Nothing);
            }
            first = false;
        } while (!clock.TimedOut(start, c.line.Timings().eraseSeconds));
        if (portLost)
            continue; // the protocol again from its first write once the line is back
        if (!last)
            throw LinkError(err::EraseNotConfirmed);
        if (!answered || last->lost()) {
            // Nothing, or nothing lately, came back: the line is down, not the erase unconfirmed.
            c.line.Log().LogString2File("Erase: no answer - the erase is asked again");
            continue;
        }
        throw *last;
    }
}

std::int16_t DownloadSystemCode(SystemCodeContext& c, const std::string& fileName) {
    LogToFile& log = c.line.Log();
    OperationScope scope(
        c.line, c.lineSetup.SavedSettings(),
        {.purgeLog = true, .logFrames = true, .logFailure = true, .restoreLineOnFailure = true});
    try {
        log.LogString2File("Sending system code");
        c.host.ReportStatus("Sending system code", false);
        const SystemCodeFile checked = ReadSystemCodeFile(fileName);
        const std::string& headerLine = checked.headerLine;
        const auto header = ReadSystemCodeHeader(headerLine);
        if (!header) // the check has read it already
            throw LinkError(err::InvalidHexFile);

        const std::optional<double> hardware = HardwareVersion(c);
        c.systemCodeIncomplete = false;
        if (hardware) {
            const double identity = CheckDriveFitsFile(c, headerLine, *header, *hardware);
            BeginFlashReplacement(c, DriveSeenBeforeErase(c, identity, *hardware), fileName);
            EraseFlash(c);
        } else {
            if (c.line.ModbusAddress != drive::kDownloadProgramAddress)
                throw LinkError(err::BootloadNotPossible);
            BootstrapLoad(c, fileName); // marks the code incomplete once the loader is fed
        }
        c.lineSetup.SelectDownloadSpeed(LineWait::Await);
        SendRecords(c, checked.image, fileName);
        EndDownload(c);
        c.systemCodeIncomplete = false;
        RestoreLineSettings(c.line, c.lineSetup.SavedSettings(), RestoreLog::Logged);
        std::string sent = fileName + " sent";
        if (c.verify) {
            try {
                const std::int32_t found = VerifyDownload(c, checked.image);
                sent += " and verified";
                if (found != c.line.Channel().BaudRate())
                    sent += " - the drive answers at " + std::to_string(found) + " bit/s";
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
        c.record.Completed();
        c.lineSetup.PollDrive();
        c.host.ReportStatus(sent, false);
        log.LogString2File(sent);
        return 0;
    } catch (const std::exception& e) {
        return Failed(c, scope, AsServerError(e));
    }
}

} // namespace vortan
