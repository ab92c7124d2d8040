// The serial channel: the one way the link server reaches the COM port. It keeps the line
// settings, opens and closes the port through the serial line library and moves bytes
// without ever waiting; framing and time-outs belong to the Modbus transaction.
#pragma once

#include "line_settings.h"
#include "serial_library.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vortan {

// Why a device that went away is lost, as the log and the status show it.
inline constexpr std::string_view kDeviceHungUp = "the device hung up";

class SerialChannel {
public:
    static constexpr std::int32_t kHighestPort = 4;

    // The library is looked for in these folders first (normally the program's own).
    explicit SerialChannel(
        std::vector<std::filesystem::path> libraryFolders = SerialLibrary::defaultFolders());
    ~SerialChannel();
    SerialChannel(const SerialChannel&) = delete;
    SerialChannel& operator=(const SerialChannel&) = delete;

    // The settings the port is opened with (next time, when it is open now).
    const vortanmb32::LineSettings& Settings() const { return Settings_; }
    void Settings(const vortanmb32::LineSettings& settings) { Settings_ = settings; }
    void CommPort(std::int32_t port); // 1 to kHighestPort, else error 540
    std::int32_t CommPort() const { return CommPort_; }
    bool PortOpen() const { return PortHandle_ != -1; }
    // true opens (or reopens) the port, error 539 naming the device and the reason when it
    // cannot; false closes it.
    void PortOpen(bool openport);
    // The device behind the open port went away (hang-up, unplugged adapter): the dead
    // descriptor is closed, and the port is wanted open again with the same settings.
    void LineLost();
    // LineLost(), then error 9 marked lost, naming the device and the reason ("the device hung
    // up"): the exchange under way can have no answer.
    [[noreturn]] void DeviceLost(std::string_view reason);
    // Error 9 marked lost for an exchange on the closed port; "COM port not open - no port
    // chosen" while no port was ever chosen, so that the reason is not left to the operation.
    [[noreturn]] void NotOpen() const;
    bool ReopenWanted() const { return ReopenWanted_; }
    // Opens the lost port again as PortOpen(true) does; while that fails it stays wanted.
    void Reopen();

    void FlushCombuffer();
    void OutputChar(std::span<const std::uint8_t> outData);
    bool InputByte(std::uint8_t& dataByte);
    // Takes up to into.size() bytes that are waiting, without waiting; returns how many.
    std::size_t InputBytes(std::span<std::uint8_t> into);
    bool OutBufferEmpty();
    std::int32_t BaudRate() const { return static_cast<std::int32_t>(Settings_.baud); }
    // Time the given number of characters take on the line at the current settings.
    double LineSeconds(std::size_t characters) const;

    // The port's descriptor for waiting on input; -1 while closed.
    int descriptor() const { return PortHandle_; }
    // Every attempt to open the port, successful or not.
    std::uint64_t openAttempts() const { return openAttempts_; }
    // Counts opens and closes, so a wait can tell that its port went away meanwhile.
    std::uint64_t generation() const { return generation_; }
    // Called just before the port is closed (a waiter must drop its interest in it).
    void setCloseObserver(std::function<void()> observer) { closeObserver_ = std::move(observer); }
    // The device the port led to at its last open, as the serial line library mapped it.
    const std::string& Device() const { return Device_; }
    // Called with each line worth logging that an open found: the library's report of a
    // successful open, and the problems of the port map whenever they change.
    void setReportObserver(std::function<void(const std::string&)> observer) {
        reportObserver_ = std::move(observer);
    }

private:
    void OpenChannel();
    void CloseChannel();
    void Report(const std::string& openReport);
    bool PortChosen() const { return CommPort_ >= 1; }

    SerialLibrary library_;
    std::int32_t PortHandle_ = -1;
    std::int32_t CommPort_ = 0;
    vortanmb32::LineSettings Settings_;
    bool ReopenWanted_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t openAttempts_ = 0;
    std::function<void()> closeObserver_;
    std::string Device_;
    std::string OpenFailure_;
    std::string MapProblems_;
    std::function<void(const std::string&)> reportObserver_;
};

// The settings as the log and the status line show them: speed, parity letter, data bits,
// stop bits ("9600,e,8,1").
std::string ToText(const vortanmb32::LineSettings& settings);

} // namespace vortan
