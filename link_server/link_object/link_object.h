// The link object: one drive line with its channel, log and two timers. It polls the line for
// a drive every two seconds while idle and runs one long operation at a time, started by a
// short timer after the client's request. Everything of one link object runs on one thread.
#pragma once

#include "app_folder.h"
#include "download_record.h"
#include "drive_scan_context.h"
#include "event_loop_waiter.h"
#include "line_clock.h"
#include "line_timings.h"
#include "log_to_file.h"
#include "modbus_transaction.h"
#include "operation_host.h"
#include "operation_mode.h"
#include "program_context.h"
#include "register_access.h"
#include "serial_channel.h"
#include "system_code_context.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vortan {

struct LinkOptions {
    std::filesystem::path appFolder;
    std::filesystem::path dataFolder = InstalledDataFolder();
    std::string logFileName = "Tesmark.log";
    std::vector<std::filesystem::path> libraryFolders = SerialLibrary::defaultFolders();
    SecondsClock clock = MonotonicSecondsOfDay;
    LineTimings timings{};
    // How often an idle link asks the line for its drive.
    std::chrono::milliseconds drivePoll{2000};
};

class LinkObject : public QObject, public OperationHost, public LineSetup, public DriveScanSetup {
    Q_OBJECT

public:
    static constexpr int kOperationStartMs = 100;

    explicit LinkObject(LinkOptions options, QObject* parent = nullptr);
    ~LinkObject() override;

    // ---- The client's interface.
    std::int32_t GetDriveID() const { return DriveID; }
    const std::string& GetDriveType() const { return DriveType; }
    std::int32_t GetDriveBytesRAM() const { return DriveBytesRAM; }
    std::int32_t GetDriveBytesFree() const { return DriveBytesFree; }
    std::int32_t GetDriveNumProgs() const { return DriveNumProgs; }
    std::int32_t GetDriveSWVersion() const { return DriveSWVersion; }
    std::int32_t GetDriveHWVersion() const { return DriveHWVersion; }
    std::int32_t Status() const { return static_cast<std::int16_t>(Mode_); }
    std::int32_t Progress() const { return LastProgress; }
    void Cancel() { CancelRequested = true; }
    const std::string& StatusMessage() const { return LastStatus; }
    void UnloadProcess() { UnloadRequested = true; }
    bool ClearAllQuilloProgs() {
        return StartOperation(OperationMode::ClearAllPrograms, "", false);
    }
    bool GetSystemCode() { return StartOperation(OperationMode::GetSystemCode, "", false); }
    bool SendSystemCode(std::string filename) {
        return StartOperation(OperationMode::SendSystemCode, std::move(filename), false);
    }
    bool SendQuilloProg(std::string filename, bool purge = false) {
        return StartOperation(OperationMode::SendProgram, std::move(filename), purge);
    }
    bool SetCommsParameters(std::int16_t port, std::int32_t speed, std::int16_t address);
    // Searches the line for a drive at any address and speed (see ScanForDrive).
    bool ScanForDrive() { return StartOperation(OperationMode::FindDrive, "", false); }
    // The comms of the drive the last search found, for the client to keep as the operator's
    // choice; all 0 until a search finds one (and from the start of each search).
    const CommsChoice& FoundComms() const { return FoundComms_; }
    // Whether downloads and program loads read back what they wrote and compare it; off
    // unless a client asks, as clients of old expect.
    void SetVerifyAfterWrite(bool verify) { VerifyAfterWrite_ = verify; }
    // The folder of the files this link object writes, and its log file, as it uses them; a
    // client searches the folder for read-backs and opens the log from these, never from a
    // rule of its own.
    std::string GetAppFolder() const { return AppFolder_.string(); }
    std::string GetLogFileName() const { return Log_.path().string(); }
    // The file the last successful read-back wrote; empty until one did.
    std::string GetLastWrittenFile() const { return LastWrittenFile_.string(); }
    // The system code file Clear All would send now, found as it finds it for the drive of the
    // last poll, with no line work: its path and, for one in the server's folder, when it was
    // read back (ISO 8601, local time and offset, from its modification time). Not on disk:
    // the path the read-back would write, no time. No drive, or one without a file name: all
    // empty.
    struct ClearAllFile {
        bool found = false;
        std::string file;
        std::string readBack;
    };
    ClearAllFile GetClearAllFile() const;

    // ---- What the operations use.
    bool StartOperation(OperationMode mode, std::string file, bool purge);
    bool CheckCancel(std::string_view text) override;
    void ReportStatus(std::string_view text, bool temporary) override;
    void Pause(double seconds) override { EventLoopWaiter::Sleep(seconds); }
    void ReportProgress(double done, double total) override;
    void PollDrive() override;
    void SelectDownloadSpeed(LineWait wait) override;
    void DriveRestarted() override { DriveLeftAtDownloadSpeed = false; }
    const vortanmb32::LineSettings& SavedSettings() const override { return SavedSettings_; }
    // Closes the port and opens it with these settings; a port that does not open stays
    // wanted open for the polls.
    void SwitchLine(const vortanmb32::LineSettings& settings) override;
    std::string UseFoundComms(const CommsChoice& comms) override;

    SerialChannel& Channel() { return Channel_; }
    LogToFile& Log() { return Log_; }
    ModbusLine& Line() { return Line_; }
    RegisterAccess& Registers() { return Registers_; }
    LineClock& Clock() { return Clock_; }
    const std::filesystem::path& AppFolder() const { return AppFolder_; }
    const std::string& OperationFile() const { return OperationFile_; }
    bool OperationPurge() const { return OperationPurge_; }

signals:
    void UpdateStatus(const QString& status);
    void UpDateProgress(qint16 progress);
    void UpdateDriveInfo(const QString& driveType, const QString& bytesFree);
    void EndProcess();

private:
    void PollTick();
    void StartRequestedOperation();
    // One poll at the chosen speed: raises the drive information and returns true when the
    // drive answered; id is the identity read, 0 when none came.
    bool PollOnce(std::int32_t& id);
    struct SpeedLook {
        std::optional<std::int32_t> speed; // where the drive answered
        std::string driveName;
        bool setBack = false; // it was set back to the chosen speed
    };
    // Asks once at each other documented speed whether the drive is there: an operation may
    // have left it at the download speed, or it restarted at its power-on speed.
    SpeedLook LookAtOtherSpeeds();
    // SetCommsParameters once a running operation allows it.
    bool ApplyComms(std::int16_t port, std::int32_t speed, std::int16_t address);
    std::int16_t Dispatch(OperationMode mode);
    SystemCodeContext SystemCodeWork(OperationMode mode);
    // Runs a system code operation; a file it wrote whole is kept as the last written one,
    // even when a later step of the operation fails.
    template <typename Operation> std::int16_t RunSystemCodeWork(OperationMode mode, Operation run);
    ProgramContext ProgramWork();
    void ClearDriveNumbers();
    void RaiseDriveInfo(const std::string& driveType, const std::string& bytesFree);
    // "No drive detected", with the port's record of a download cut short where it has one.
    void RaiseNoDrive();
    // The memory line for a drive that answered: the record's warning in place of the
    // memory text when the drive may be the one the record was left by.
    std::string MemoryLine(std::int32_t id, std::string memory);
    // The status text refusing a port, speed or address that cannot be used; empty when all
    // three can.
    static std::string RefusedCommsParameter(std::int16_t port, std::int32_t speed,
                                             std::int16_t address);

    static constexpr std::chrono::milliseconds kEventPassInterval{4};

    std::filesystem::path AppFolder_;
    std::filesystem::path DataFolder_;
    LineClock Clock_;
    LogToFile Log_;
    SerialChannel Channel_;
    PortDownloadRecord DownloadRecord_;
    EventLoopWaiter Waiter_;
    ModbusLine Line_;
    RegisterAccess Registers_;
    // The operator's settings: those of SetCommsParameters, kept while an operation moves the
    // line to a download speed.
    vortanmb32::LineSettings SavedSettings_;
    QTimer PollTimer_;
    QTimer StartTimer_;
    QTimer LogFlush_;
    std::chrono::steady_clock::time_point LastEventPass_{};

    std::int16_t LastProgress = 0;
    std::string LastStatus;
    std::string DriveType;
    // The drive text last raised through UpdateDriveInfo.
    std::string ShownDriveType_;
    CommsChoice FoundComms_;
    std::int32_t DriveID = 0;
    std::int32_t DriveSWVersion = 0;
    std::int32_t DriveHWVersion = 0;
    std::int32_t DriveNumProgs = 0;
    std::int32_t DriveBytesFree = 0;
    std::int32_t DriveBytesRAM = 0;
    bool CancelRequested = false;
    // A cancel was pending when the operation was requested; its start shows it used up.
    bool StaleCancel_ = false;
    bool UnloadRequested = false;
    std::string OperationFile_;
    std::filesystem::path LastWrittenFile_;
    bool OperationPurge_ = false;
    OperationMode Mode_ = OperationMode::Idle;
    ProgramTables Programs_;
    std::string ShownStatus;
    std::string SavedStatus;
    bool PollRunning = false;
    bool VerifyAfterWrite_ = false;
    // Timer polls in a row that got no answer at the chosen speed.
    std::uint32_t SilentPolls = 0;
    // An operation of this link object moved the drive to a download speed and nothing has
    // shown it back at the chosen speed since.
    bool DriveLeftAtDownloadSpeed = false;
};

} // namespace vortan
