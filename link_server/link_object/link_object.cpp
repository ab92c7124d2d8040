#include "link_object.h"

#include "bootstrap_load.h"
#include "clear_programs.h"
#include "download.h"
#include "download_speed.h"
#include "drive_family.h"
#include "drive_info.h"
#include "drive_map.h"
#include "drive_scan.h"
#include "line_reopen.h"
#include "link_error.h"
#include "modbus_rtu.h"
#include "operation_failure.h"
#include "retrieve.h"
#include "send_program.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QScopeGuard>
#include <chrono>
#include <cmath>
#include <optional>

namespace vortan {

namespace {

// Of the timer polls that find nothing, every third also asks at the other documented speeds.
constexpr std::uint32_t kOtherSpeedLookEvery = 3;

// The difference of the two 32-bit addresses of a free memory read, both ends counted.
std::int32_t RegionSize(const std::vector<RegisterValue>& m) {
    if (m.size() < 2)
        throw platform::error(platform::Subscript);
    return platform::ToInt32(NumberOf(m[1]) - NumberOf(m[0]) + 1);
}

} // namespace

LinkObject::LinkObject(LinkOptions options, QObject* parent)
    : QObject(parent), AppFolder_(std::move(options.appFolder)),
      DataFolder_(std::move(options.dataFolder)), Clock_(std::move(options.clock)),
      Log_(AppFolder_, std::move(options.logFileName)), Channel_(std::move(options.libraryFolders)),
      DownloadRecord_(AppFolder_, Channel_, Log_),
      Line_(Channel_, Log_, Clock_, Waiter_, options.timings), Registers_(Line_, *this) {
    // Named children, so that a test can find and hold them.
    PollTimer_.setParent(this);
    PollTimer_.setObjectName("pollTimer");
    StartTimer_.setParent(this);
    StartTimer_.setObjectName("startTimer");
    PollTimer_.setInterval(options.drivePoll);
    connect(&PollTimer_, &QTimer::timeout, this, &LinkObject::PollTick);
    PollTimer_.start();
    StartTimer_.setInterval(kOperationStartMs);
    StartTimer_.setSingleShot(true);
    connect(&StartTimer_, &QTimer::timeout, this, &LinkObject::StartRequestedOperation);
    // Frame lines reach the log file at most a second after they were logged.
    LogFlush_.setParent(this);
    LogFlush_.setSingleShot(true);
    LogFlush_.setInterval(
        std::chrono::duration_cast<std::chrono::milliseconds>(LogToFile::kBatchAge));
    connect(&LogFlush_, &QTimer::timeout, this, [this] { Log_.Flush(); });
    Log_.OnBatchStarted([this] { LogFlush_.start(); });
}

LinkObject::~LinkObject() {
    PollTimer_.stop();
    StartTimer_.stop();
    try {
        Channel_.PortOpen(false);
    } catch (const ServerError&) { // nothing was open
    }
}

// ---- Operations

bool LinkObject::StartOperation(OperationMode mode, std::string file, bool purge) {
    if (IsRunning(Mode_))
        return false;
    Mode_ = mode;
    // A cancel that came while nothing was requested (idle, or after the last operation's
    // end) is not for this one: the start shows it used up and the operation goes on.
    StaleCancel_ = CancelRequested;
    CancelRequested = false;
    OperationFile_ = std::move(file);
    OperationPurge_ = purge;
    ReportStatus("", false);
    StartTimer_.start();
    return true;
}

void LinkObject::StartRequestedOperation() {
    // An operation never runs inside a poll's reply wait: it starts once the poll is over.
    if (PollRunning) {
        StartTimer_.start();
        return;
    }
    StartTimer_.stop();
    if (UnloadRequested) { // the client is going away, so nothing starts
        Mode_ = OperationMode::Failed;
        emit EndProcess();
        return;
    }
    if (StaleCancel_) {
        StaleCancel_ = false;
        ReportStatus(" ", false);
    }
    if (CancelRequested) {
        // Cancelled between the request and its start: it ends here, before the log is purged
        // and before the drive is asked anything.
        CancelRequested = false;
        ReportStatus(CancelledText(Mode_), false);
        Mode_ = OperationMode::Failed;
        emit EndProcess();
        return;
    }
    try {
        Mode_ = Dispatch(Mode_) == 0 ? OperationMode::Idle : OperationMode::Failed;
    } catch (const std::exception& e) {
        // The operations catch their own errors; this keeps one that slipped through from
        // leaving the request pending for ever.
        ReportStatus(e.what(), false);
        Mode_ = OperationMode::Failed;
    }
    Log_.Flush();
    emit EndProcess();
}

LinkObject::ClearAllFile LinkObject::GetClearAllFile() const {
    // The poll's numbers are cleared whenever it finds no drive, or one it does not know fully.
    if (DriveID == 0 || DriveSWVersion == 0)
        return {};
    const std::optional<std::string> name =
        SystemCodeFileName(drive::DriveTypeNumber(DriveID), DriveSWVersion);
    if (!name)
        return {};
    const ClearAllSource source = FindClearAllSource(AppFolder_, *name);
    ClearAllFile answer{source.onDisk, source.file.string(), {}};
    if (source.onDisk && source.inAppFolder) {
        const QDateTime written =
            QFileInfo(QString::fromStdString(answer.file)).lastModified(); // local time
        if (written.isValid())
            answer.readBack = written.toOffsetFromUtc(written.offsetFromUtc())
                                  .toString(Qt::ISODate)
                                  .toStdString();
    }
    return answer;
}

SystemCodeContext LinkObject::SystemCodeWork(OperationMode mode) {
    return {Registers_,       Line_, *this, *this, DownloadRecord_, AppFolder_, DataFolder_, mode,
            VerifyAfterWrite_};
}

ProgramContext LinkObject::ProgramWork() {
    return {Registers_, Line_, *this, *this, Programs_, AppFolder_, VerifyAfterWrite_};
}

template <typename Operation>
std::int16_t LinkObject::RunSystemCodeWork(OperationMode mode, Operation run) {
    SystemCodeContext work = SystemCodeWork(mode);
    const auto noteWritten = qScopeGuard([&] {
        if (!work.writtenFile.empty())
            LastWrittenFile_ = work.writtenFile;
    });
    return run(work);
}

std::int16_t LinkObject::Dispatch(OperationMode mode) {
    switch (mode) {
    case OperationMode::Idle:
        return 0;
    case OperationMode::SendProgram: {
        ProgramContext work = ProgramWork();
        return SendProgram(work, OperationFile_, OperationPurge_);
    }
    case OperationMode::SendSystemCode:
        return RunSystemCodeWork(mode, [this](SystemCodeContext& work) {
            return DownloadSystemCode(work, OperationFile_);
        });
    case OperationMode::GetSystemCode:
        return RunSystemCodeWork(mode, RetrieveSystemCode);
    case OperationMode::ClearAllPrograms:
        return RunSystemCodeWork(mode, ClearAllPrograms);
    case OperationMode::FindDrive: {
        FoundComms_ = {};
        DriveScanContext work{Line_, *this, *this};
        return vortan::ScanForDrive(work);
    }
    case OperationMode::Failed:
        break;
    }
    return -1;
}

// ---- Cancel, status and progress

bool LinkObject::CheckCancel(std::string_view text) {
    // Operations ask between every two requests; a pass of the event loop each time would cost
    // more than the line's own gap. Client calls still arrive within a few milliseconds, and
    // every wait for a reply serves them too.
    const auto now = std::chrono::steady_clock::now();
    if (now - LastEventPass_ >= kEventPassInterval) {
        LastEventPass_ = now;
        QCoreApplication::processEvents();
    }
    const bool requested = CancelRequested;
    if (UnloadRequested || (text.empty() && CancelRequested))
        throw LinkError(err::Cancelled);
    if (!text.empty() && CancelRequested) {
        ReportStatus(text, false);
        CancelRequested = false;
    }
    return requested;
}

void LinkObject::ReportStatus(std::string_view text, bool temporary) {
    if (temporary) {
        if (text != ShownStatus) {
            SavedStatus = ShownStatus;
            emit UpdateStatus(QString::fromStdString(std::string(text)));
        }
        return;
    }
    if (!text.empty()) {
        if (text != ShownStatus) {
            emit UpdateStatus(QString::fromStdString(std::string(text)));
            ShownStatus = text;
            LastStatus = text;
        }
        return;
    }
    if (!SavedStatus.empty()) {
        emit UpdateStatus(QString::fromStdString(SavedStatus));
        ShownStatus = SavedStatus;
        SavedStatus.clear();
    }
}

void LinkObject::ReportProgress(double done, double total) {
    if (total == 0)
        throw platform::error(platform::DivisionByZero);
    const double percent = std::floor(done / total * 100);
    if (!(percent >= 0 && percent <= 100))
        return;
    const auto p = static_cast<std::int16_t>(percent);
    if (p == LastProgress && p != 0)
        return;
    LastProgress = p;
    emit UpDateProgress(LastProgress);
}

// ---- Drive polling

void LinkObject::PollTick() {
    // A tick that comes while a poll still waits for a reply is dropped, not nested.
    if (IsRunning(Mode_) || PollRunning)
        return;
    PollRunning = true;
    const auto pollOver = qScopeGuard([this] { PollRunning = false; });
    std::int32_t id = 0;
    if (PollOnce(id))
        return;
    // A drive that answers nothing at the chosen speed may have been left at the download
    // speed by an operation that never put it back (a line lost and cancelled, a server
    // killed): it would stay "not detected" for good.
    if (id == 0 && ++SilentPolls % kOtherSpeedLookEvery == 0) {
        const SpeedLook look = LookAtOtherSpeeds();
        if (look.setBack) {
            if (PollOnce(id))
                return;
        } else if (look.speed) {
            RaiseDriveInfo(look.driveName,
                           "Drive answers at " + std::to_string(*look.speed) + " bit/s");
            return;
        }
    }
    RaiseNoDrive();
}

void LinkObject::ClearDriveNumbers() {
    DriveSWVersion = 0;
    DriveHWVersion = 0;
    DriveNumProgs = 0;
    DriveBytesFree = 0;
    DriveBytesRAM = 0;
}

void LinkObject::RaiseDriveInfo(const std::string& driveType, const std::string& bytesFree) {
    ShownDriveType_ = driveType;
    emit UpdateDriveInfo(QString::fromStdString(driveType), QString::fromStdString(bytesFree));
}

void LinkObject::RaiseNoDrive() {
    const auto& record = DownloadRecord_.ForPort();
    RaiseDriveInfo("No drive detected", record && Channel_.PortOpen()
                                            ? CutShortText(*record) + std::string(kUseLoaderText)
                                            : std::string());
}

std::string LinkObject::MemoryLine(std::int32_t id, std::string memory) {
    const auto& record = DownloadRecord_.ForPort();
    return record && MayBeRecordedDrive(*record, id) ? CutShortText(*record) : std::move(memory);
}

void LinkObject::PollDrive() {
    PollRunning = true;
    const auto pollOver = qScopeGuard([this] { PollRunning = false; });
    std::int32_t id = 0;
    if (!PollOnce(id))
        RaiseNoDrive();
}

bool LinkObject::PollOnce(std::int32_t& id) {
    id = 0;
    try {
        // A replugged adapter or a restarted drive is found again without the client's help.
        if (Channel_.ReopenWanted())
            Channel_.Reopen();
        // One attempt only: an empty line then costs a single reply time-out per poll.
        Line_.ModbusTransaction(modbus::kReadHolding, drive::kIdentityRegister, 1, {}, 0);
        id = platform::ToInt32(Registers_.ReadRegister(drive::kIdentityRegister));
        // The drive answers at the chosen speed.
        SilentPolls = 0;
        DriveLeftAtDownloadSpeed = false;
        const DriveTypeEntry type = LookUpDriveType(id / 256);
        if (!type.fullIdentification) {
            DriveID = id;
            ClearDriveNumbers();
            RaiseDriveInfo(std::string(type.name), MemoryLine(id, ""));
            return true;
        }
        const double current = Registers_.ReadRegister(drive::kCurrentRegister);
        const double voltage = Registers_.ReadRegister(drive::kVoltageRegister);
        const double software = Registers_.ReadRegister(drive::kSoftwareVersionRegister);
        const double hardware = Registers_.ReadRegister(drive::kHardwareVersionRegister);
        const std::int32_t programs =
            platform::ToInt32(Registers_.ReadRegister(drive::kProgramsRegister) - 1);
        const std::int32_t free = RegionSize(Registers_.ReadRegisters(
            drive::kFreeMemoryRegister, drive::FreeMemorySelector(drive::kProgramMemory)));
        const std::int32_t ram = RegionSize(Registers_.ReadRegisters(
            drive::kFreeMemoryRegister, drive::FreeMemorySelector(drive::kRam)));

        const std::string description =
            DriveDescription(type.name, current, voltage, software, hardware);
        const std::string memory = MemoryText(free, ram, programs);
        DriveID = id;
        DriveType = description;
        DriveSWVersion = platform::ToInt32(software);
        DriveHWVersion = platform::ToInt32(hardware);
        DriveNumProgs = programs;
        DriveBytesFree = free;
        DriveBytesRAM = ram;
        RaiseDriveInfo(description, MemoryLine(id, memory));
        return true;
    } catch (const std::exception&) {
        DriveID = id;
        ClearDriveNumbers();
        return false;
    }
}

void LinkObject::SwitchLine(const vortanmb32::LineSettings& settings) {
    ReopenLine(Line_, settings, ReopenFailure::Log);
}

LinkObject::SpeedLook LinkObject::LookAtOtherSpeeds() {
    SpeedLook found;
    if (!Channel_.PortOpen())
        return found;
    const vortanmb32::LineSettings chosen = Channel_.Settings();
    const std::int32_t chosenSpeed = Channel_.BaudRate();
    for (const drive::SpeedRow& row : drive::kSpeedTable) {
        if (row.speed == chosenSpeed)
            continue;
        SwitchLine(DriveLine(row.speed));
        try {
            // One request, no repeats: a line without a drive costs one more time-out.
            const std::vector<std::uint8_t> identity =
                Line_.ModbusTransaction(modbus::kReadHolding, drive::kIdentityRegister, 1, {}, 0);
            found.speed = row.speed;
            found.driveName =
                LookUpDriveType(static_cast<std::int32_t>(WordBE(identity, 1)) / 256).name;
            const auto code = drive::SpeedCode(chosenSpeed);
            // Only a drive this link object left at the download speed is set back, and only
            // to a speed whose code the drive documents; anything else is the operator's to
            // decide.
            if (DriveLeftAtDownloadSpeed && row.speed == drive::kDownloadSpeed && code) {
                const std::int32_t value[] = {*code};
                Registers_.WriteRegisters(drive::kSpeedRegister, value);
                Log_.LogString2File("Drive left at " + std::to_string(drive::kDownloadSpeed) +
                                    " bit/s set back to " + std::to_string(chosenSpeed));
                DriveLeftAtDownloadSpeed = false;
                found.setBack = true;
            }
        } catch (const ServerError&) { // nothing there, or it did not take the speed
        }
        if (found.speed)
            break;
    }
    SwitchLine(chosen);
    return found;
}

// ---- Line setup

std::string LinkObject::RefusedCommsParameter(std::int16_t port, std::int32_t speed,
                                              std::int16_t address) {
    if (port < 1 || port > SerialChannel::kHighestPort)
        return linkErrorText(err::PortOutOfRange) + " - COM " + std::to_string(port);
    if (speed <= 0)
        return "Line speed not usable - " + std::to_string(speed);
    if (address < 0 || address > 255)
        return linkErrorText(err::IllegalModbusAddress) + " - " + std::to_string(address);
    return {};
}

bool LinkObject::SetCommsParameters(std::int16_t port, std::int32_t speed, std::int16_t address) {
    // A running operation owns the line: closing the port under a download would leave the
    // drive half written.
    if (IsRunning(Mode_))
        return false;
    // A value the line cannot use is refused before anything changes: reporting success
    // while the old port or address stays in use would mislead the operator.
    if (const std::string refused = RefusedCommsParameter(port, speed, address); !refused.empty()) {
        ReportStatus(refused, false);
        return false;
    }
    return ApplyComms(port, speed, address);
}

std::string LinkObject::UseFoundComms(const CommsChoice& comms) {
    FoundComms_ = comms;
    ApplyComms(comms.port, comms.speed, comms.address);
    PollDrive();
    return ShownDriveType_;
}

bool LinkObject::ApplyComms(std::int16_t port, std::int32_t speed, std::int16_t address) {
    // Every step runs even when an earlier one failed; only the open decides the outcome.
    bool result = false;
    try {
        Channel_.PortOpen(false);
    } catch (const ServerError&) {
    }
    Channel_.CommPort(port);
    Channel_.Settings(DriveLine(speed));
    SavedSettings_ = Channel_.Settings();
    Line_.ModbusAddress = static_cast<std::uint8_t>(address);
    try {
        Channel_.PortOpen(true);
        ReportStatus("Connected to COM " + std::to_string(port) + " - " +
                         ToText(Channel_.Settings()),
                     false);
        result = true;
    } catch (const ServerError& e) {
        ReportStatus(e.description(), false);
    }
    DownloadRecord_.Reread();
    RaiseDriveInfo("", "");
    return result;
}

void LinkObject::SelectDownloadSpeed(LineWait wait) {
    SavedSettings_ = Channel_.Settings();
    Log_.LogString2File("Current settings " + ToText(SavedSettings_));
    DownloadSpeedContext work{Line_, Registers_, *this, DriveLeftAtDownloadSpeed};
    SwitchToDownloadSpeed(work, SavedSettings_, wait);
}

} // namespace vortan
