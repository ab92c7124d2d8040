// The drive as the line sees it: holding registers, the memory pointer and window over a
// simulated memory, the free memory table and the line speed register. Pure state and
// frame handling, no I/O: a request frame goes in, the reply frame (if any) comes out.
#pragma once

#include "memory.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace drivesim {

namespace exception {
inline constexpr std::uint8_t kIllegalFunction = 1;
inline constexpr std::uint8_t kIllegalAddress = 2;
inline constexpr std::uint8_t kIllegalValue = 3;
inline constexpr std::uint8_t kBusy = 6;
inline constexpr std::uint8_t kRefused = 7;
} // namespace exception

namespace reg {
inline constexpr std::int32_t kSpeed = 40031;
inline constexpr std::int32_t kSoftware = 40140;
inline constexpr std::int32_t kHardware = 40141;
inline constexpr std::int32_t kPrograms = 40152;
inline constexpr std::int32_t kVoltage = 40230;
inline constexpr std::int32_t kCurrent = 40231;
inline constexpr std::int32_t kIdentity = 40613;
inline constexpr std::int32_t kFirstHolding = 40001;
inline constexpr std::int32_t kLastHolding = 41000;
inline constexpr std::int32_t kMemoryPointer = 70001;
inline constexpr std::int32_t kMemoryWindow = 70002;
inline constexpr std::int32_t kFreeMemory = 70013;
} // namespace reg

struct Region {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// Memory kinds of the free memory table: 0 program memory, 1 RAM, 2 EEPROM, and kind 3,
// the drive's record of where its system code ends (two values, low and high word).
inline constexpr std::size_t kMemoryKinds = 4;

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
};

// The speed codes of register 40031.
std::optional<std::uint32_t> baudForCode(std::uint16_t code);
std::optional<std::uint16_t> codeForBaud(std::uint32_t baud);

class DriveModel {
public:
    explicit DriveModel(const DriveConfig& config);

    enum class Target { Ignore, Broadcast, Drive };
    // Whether a frame concerns this drive: a good CRC and its address or 0 (broadcast).
    Target classify(std::span<const std::uint8_t> frame) const;

    // Executes a request and returns the reply; nothing for a frame that is ignored and
    // for a broadcast (executed, never answered).
    std::optional<std::vector<std::uint8_t>> handleFrame(std::span<const std::uint8_t> request);

    // The exception reply to a request (for injected exceptions).
    std::vector<std::uint8_t> exceptionReply(std::span<const std::uint8_t> request,
                                             std::uint8_t code) const;

    std::uint8_t address() const { return config_.address; }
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

    // The holding register file, for the control commands. 40031 set this way changes the
    // speed at once. Register numbers outside the file give nothing / false.
    std::optional<std::uint16_t> getRegister(std::int32_t number) const;
    bool setRegister(std::int32_t number, std::uint16_t value);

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
        std::uint8_t exception = 0;
    };

    std::uint16_t holding(std::int32_t number) const;
    bool hidden(std::int32_t number) const;
    std::uint8_t validateSpeedWrite(std::uint16_t code) const;
    void changeSpeed(std::uint16_t code);

    Result read(const Request& r);
    Result write(const Request& r);
    Result readHolding(const Request& r) const;
    Result writeHolding(const Request& r);
    Result readFreeMemory(const Request& r) const;

    DriveConfig config_;
    std::vector<std::uint16_t> holding_;
    std::uint32_t baud_;
    std::optional<std::uint32_t> pendingBaud_;
    std::uint32_t pointer_ = 0;
    SparseMemory memory_;
};

} // namespace drivesim
