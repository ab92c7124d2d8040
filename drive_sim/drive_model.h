// The drive as the line sees it: holding registers, the memory pointer and window over a
// simulated memory, the free memory table, the line speed register, the flash erase and the
// end of a firmware download, the bootstrap loader with the download program it starts, the
// block and system variable names, and the registration of loaded programs.
// Pure state and frame handling, no I/O: a request frame goes in, the reply frame (if any)
// comes out. Time comes from a clock that tests may replace.
#pragma once

#include "bootstrap_loader.h"
#include "drive_map.h"
#include "erase_cycle.h"
#include "memory.h"
#include "modbus_rtu.h"
#include "name_list.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace drivesim {

namespace reg {
inline constexpr std::int32_t kSpeed = drive::kSpeedRegister;
inline constexpr std::int32_t kSoftware = drive::kSoftwareVersionRegister;
inline constexpr std::int32_t kHardware = drive::kHardwareVersionRegister;
inline constexpr std::int32_t kLowestAccepted = drive::kLowestAcceptedRegister;
inline constexpr std::int32_t kHighestAccepted = drive::kHighestAcceptedRegister;
inline constexpr std::int32_t kPrograms = drive::kProgramsRegister;
inline constexpr std::int32_t kVoltage = drive::kVoltageRegister;
inline constexpr std::int32_t kCurrent = drive::kCurrentRegister;
inline constexpr std::int32_t kIdentity = drive::kIdentityRegister;
// The holding register file this drive keeps.
inline constexpr std::int32_t kFirstHolding = modbus::kFirstRegister;
inline constexpr std::int32_t kLastHolding = 41000;
inline constexpr std::int32_t kMemoryPointer = drive::kMemoryPointerRegister;
inline constexpr std::int32_t kMemoryWindow = drive::kMemoryWindowRegister;
inline constexpr std::int32_t kErase = drive::kEraseRegister;
inline constexpr std::int32_t kVariableCount = drive::kVariableCountRegister;
inline constexpr std::int32_t kRegistration = drive::kRegistrationRegister;
inline constexpr std::int32_t kDownloadEnd = drive::kDownloadEndRegister;
inline constexpr std::int32_t kVariableName = drive::kVariableNameRegister;
inline constexpr std::int32_t kFreeMemory = drive::kFreeMemoryRegister;
inline constexpr std::int32_t kBlockCount = drive::kBlockCountRegister;
inline constexpr std::int32_t kBlockValue = drive::kBlockValueRegister;
inline constexpr std::int32_t kBlockName = drive::kBlockNameRegister;
inline constexpr std::int32_t kHardwareRange = drive::kHardwareRangeRegister;
} // namespace reg

struct Region {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// A range of versions in tenths, lowest first.
struct VersionRange {
    std::uint16_t lowest = 0;
    std::uint16_t highest = 0;
};

// Memory kinds of the free memory table: program memory, RAM, EEPROM, and the drive's record
// of where its system code ends (two values, low and high word).
inline constexpr std::size_t kMemoryKinds = drive::kSystemCodeEnd + 1;

struct DriveConfig {
    std::uint8_t address = 1;
    std::uint16_t identity = 0x0401;
    std::uint16_t current = 125;
    std::uint16_t voltage = 400;
    std::uint16_t software = 21;
    std::uint16_t hardware = 10;
    std::uint16_t programs = 3;
    std::array<Region, kMemoryKinds> freeMemory{
        {{0x1000, 0x3FFF}, {0x8000, 0x87FF}, {0x0000, 0x03FF}, {0xDFFF, 0x0000}}};
    std::uint32_t baud = 9600;
    bool speedRegister = true;              // false: 40031 answers exception 2
    std::optional<std::uint32_t> maxBaud;   // the fastest speed the drive can follow
    std::optional<bool> fullIdentification; // overrides what the drive type says
    std::optional<VersionRange> accepted;   // 40142/40143; without: exception 2
    VersionRange hardwareRange{10, 30};     // 70017, one byte each
    bool systemEnd = true;                  // false: kind 3 of 70013 answers exception 2
    bool running = false;                   // not OFF: the erase command is refused
    std::chrono::milliseconds eraseTime{1000};
    Region flash{0x000000, 0x03FFFF}; // what an erase sets back to 0xFF
    bool bootstrap = false;           // starts in the bootstrap loader
    NameList names;                   // none: 0 blocks and 0 variables
};

// The speed codes of register 40031.
std::optional<std::uint32_t> baudForCode(std::uint16_t code);
std::optional<std::uint16_t> codeForBaud(std::uint32_t baud);

class DriveModel {
public:
    using Clock = std::chrono::steady_clock;
    // What runs in the drive: its firmware, the bootstrap loader (deaf to Modbus), or the
    // download program the loader has received.
    enum class Stage { Firmware, Loader, DownloadProgram };

    explicit DriveModel(const DriveConfig& config);

    void setClock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }

    enum class Target { Ignore, Broadcast, Drive };
    // Whether a frame concerns this drive: a good CRC and its address or 0 (broadcast).
    Target classify(std::span<const std::uint8_t> frame) const;

    // Executes a request and returns the reply; nothing for a frame that is ignored and
    // for a broadcast (executed, never answered).
    std::optional<std::vector<std::uint8_t>> handleFrame(std::span<const std::uint8_t> request);

    // The exception reply to a request (for injected exceptions).
    std::vector<std::uint8_t> exceptionReply(std::span<const std::uint8_t> request,
                                             std::uint8_t code) const;
    std::vector<std::uint8_t> exceptionReply(std::span<const std::uint8_t> request,
                                             modbus::Exception code) const {
        return exceptionReply(request, static_cast<std::uint8_t>(code));
    }

    // The Modbus address answered now: the configured one, or the download program's.
    std::uint8_t address() const;
    Stage stage() const { return stage_; }
    std::uint8_t driveType() const {
        return static_cast<std::uint8_t>(holding(reg::kIdentity) >> 8);
    }
    bool fullIdentification() const;
    bool hasSpeedRegister() const { return config_.speedRegister && fullIdentification(); }

    // The speed the drive's UART runs at now; frames at another speed go unheard.
    std::uint32_t baud() const { return baud_; }
    // A speed change written to 40031 takes effect only after the reply has gone out at
    // the old speed: the line calls this once the reply is sent (or when none is sent).
    void applyPendingBaud();
    std::optional<std::uint32_t> pendingBaud() const { return pendingBaud_; }
    // The end of a download was written: applyPendingBaud() restarts the drive with its new
    // firmware at its power-on speed, memory pointer 0.
    bool restartPending() const { return restartPending_; }

    // Not OFF: the erase command is answered with exception 7.
    bool running() const { return running_; }
    void setRunning(bool running) { running_ = running; }

    // The bootstrap loader, as when the operator holds the bootstrap buttons: deaf to Modbus,
    // listening at the power-on speed.
    void enterBootstrap();
    const BootstrapLoader& loader() const { return loader_; }
    // Bytes for the loader heard at `now`; returns how many it took. Once its stream is
    // complete the download program runs and the bytes after it are Modbus again.
    std::size_t loaderInput(std::span<const std::uint8_t> bytes, Clock::time_point now);
    std::optional<Clock::time_point> loaderDeadline() const;
    // Once the deadline has passed: the loader's answer to the burst that ended, if any.
    std::optional<std::vector<std::uint8_t>> loaderSilence(Clock::time_point now);

    // The holding register file, for the control commands. 40031 set this way changes the
    // speed at once. Register numbers outside the file give nothing / false.
    std::optional<std::uint16_t> getRegister(std::int32_t number) const;
    bool setRegister(std::int32_t number, std::uint16_t value);

    // The start addresses of the programs registered so far, oldest first.
    const std::vector<std::uint32_t>& registrations() const { return registrations_; }
    // Write requests to the memory window the drive has executed.
    std::uint64_t memoryWrites() const { return memoryWrites_; }

    std::uint32_t memoryPointer() const { return pointer_; }
    SparseMemory& memory() { return memory_; }
    const SparseMemory& memory() const { return memory_; }

private:
    using Bytes = std::vector<std::uint8_t>;
    struct Request {
        std::uint8_t function;
        std::uint16_t address; // on the wire: register - 40001
        std::uint16_t count;
        std::span<const std::uint8_t> data; // function 16 only
    };
    // A reply's data, or the exception code that answers instead.
    struct Result {
        Bytes data;
        std::optional<modbus::Exception> exception{};
    };

    std::uint16_t holding(std::int32_t number) const;
    std::uint16_t& holding(std::int32_t number);
    bool hidden(std::int32_t number) const;
    std::optional<modbus::Exception> validateSpeedWrite(std::uint16_t code) const;
    void changeSpeed(std::uint16_t code);
    void boot(Stage stage);

    Result read(const Request& r);
    Result write(const Request& r);
    Result readHolding(const Request& r) const;
    Result writeHolding(const Request& r);
    Result readFreeMemory(const Request& r) const;
    Result readHardwareRange(const Request& r) const;
    Result readNames(std::int32_t number, std::uint16_t parameter) const;
    Result registerProgram(const Request& r);
    Result erase(const Request& r);
    Result endDownload(const Request& r);

    DriveConfig config_;
    std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
    Stage stage_ = Stage::Firmware;
    std::vector<std::uint16_t> holding_;
    std::uint32_t baud_;
    std::optional<std::uint32_t> pendingBaud_;
    bool restartPending_ = false;
    std::uint32_t pointer_ = 0;
    SparseMemory memory_;
    std::uint64_t memoryWrites_ = 0;
    std::vector<std::uint32_t> registrations_;
    bool running_;
    EraseCycle erase_;
    BootstrapLoader loader_;
};

} // namespace drivesim
