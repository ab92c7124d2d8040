#include "drive_scan.h"

#include "drive_map.h"
#include "line_rules.h"
#include "link_error.h"
#include "modbus_rtu.h"
#include "operation_mode.h"

#include <algorithm>

namespace vortan {

namespace {

constexpr std::int32_t kFirstAddress = drive::kLowestAddress;
constexpr std::int32_t kLastAddress = drive::kHighestAddress;
// Drives leave the factory at 1; 10 is where the download program answers.
constexpr std::int32_t kCommonAddresses[] = {1, drive::kDownloadProgramAddress};
constexpr std::int32_t kDriveSpeeds[] = {drive::kOperatorSpeed, drive::kDownloadSpeed, 4800, 1200};

template <typename T> void AddOnce(std::vector<T>& list, T value) {
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

// The time a master gives the answer to a read of one register to start, from the end of the
// request, at baud.
double ReplyStartSeconds(std::int32_t baud) {
    return modbus::replyWindowMs(0, 1, baud) / 1000.0;
}

// Whatever came back is no drive's identity: silence, noise, another device's answer, or an
// exception from a device that is not a drive. The search goes on at the next address; only a
// port that is gone ends it.
bool NoDriveAnswer(const ServerError& e, const SerialChannel& channel) {
    return e.refused() || (e.lost() && channel.PortOpen());
}

bool DriveAnswers(ModbusLine& line, std::int32_t baud) {
    try {
        // One request, no repeats: at most speeds nothing is there, and a repeat would only
        // double the search.
        line.ModbusTransaction(modbus::kReadHolding, drive::kIdentityRegister, 1, {}, 0,
                               ReplyStartSeconds(baud));
        return true;
    } catch (const ServerError& e) {
        if (NoDriveAnswer(e, line.Channel()))
            return false;
        throw;
    }
}

std::string Found(std::uint8_t address, std::int32_t speed) {
    return "Drive found at address " + std::to_string(address) + ", " + std::to_string(speed) +
           " bit/s";
}

} // namespace

double ScanTrySeconds(std::int32_t baud) {
    const double requestBits =
        static_cast<double>(modbus::kReadRequestLength * modbus::kCharacterBits);
    return requestBits / std::max(baud, 1) + ReplyStartSeconds(baud);
}

double ScanShareDone(const std::vector<std::int32_t>& speeds, std::size_t addressCount,
                     std::size_t tries) {
    double done = 0;
    double total = 0;
    for (const std::int32_t speed : speeds) {
        const double each = ScanTrySeconds(speed);
        const std::size_t here = std::min(tries, addressCount);
        tries -= here;
        done += static_cast<double>(here) * each;
        total += static_cast<double>(addressCount) * each;
    }
    return total > 0 ? std::min(done / total, 1.0) : 1.0;
}

std::vector<std::int32_t> ScanSpeeds(std::int32_t chosen) {
    std::vector<std::int32_t> speeds;
    if (chosen > 0)
        speeds.push_back(chosen);
    for (const std::int32_t speed : kDriveSpeeds)
        AddOnce(speeds, speed);
    return speeds;
}

std::vector<std::uint8_t> ScanAddresses(std::int32_t chosen) {
    std::vector<std::uint8_t> addresses;
    if (chosen >= kFirstAddress && chosen <= kLastAddress)
        addresses.push_back(static_cast<std::uint8_t>(chosen));
    for (const std::int32_t address : kCommonAddresses)
        AddOnce(addresses, static_cast<std::uint8_t>(address));
    for (std::int32_t address = kFirstAddress; address <= kLastAddress; ++address)
        AddOnce(addresses, static_cast<std::uint8_t>(address));
    return addresses;
}

std::int16_t ScanForDrive(DriveScanContext& c) {
    SerialChannel& channel = c.line.Channel();
    LogToFile& log = c.line.Log();
    const vortanmb32::LineSettings saved = channel.Settings();
    const std::uint8_t savedAddress = c.line.ModbusAddress;
    // Anything but a found drive leaves the line as the operator set it.
    const auto restore = [&] {
        c.line.ModbusAddress = savedAddress;
        if (channel.Settings() != saved || !channel.PortOpen())
            c.setup.SwitchLine(saved);
    };
    // Up to 960 requests, nearly all unanswered: the log gets one line per speed and the
    // outcome, not a frame or a time-out per address.
    c.line.LogFrames = false;
    try {
        if (!channel.PortOpen())
            channel.Reopen();
        const std::vector<std::int32_t> speeds = ScanSpeeds(static_cast<std::int32_t>(saved.baud));
        const std::vector<std::uint8_t> addresses = ScanAddresses(savedAddress);
        // Progress follows the time the tries take, not their count.
        std::size_t tries = 0;
        c.host.ReportProgress(0, 1);
        for (const std::int32_t speed : speeds) {
            vortanmb32::LineSettings settings = saved;
            settings.baud = static_cast<std::uint32_t>(speed);
            // Said before the line moves, while it is still at the last speed.
            c.host.ReportStatus("Looking for a drive at " + std::to_string(speed) + " bit/s",
                                false);
            log.LogString2File("Looking for a drive at " + ToText(settings));
            if (channel.Settings() != settings)
                c.setup.SwitchLine(settings);
            for (const std::uint8_t address : addresses) {
                c.host.CheckCancel("");
                c.line.ModbusAddress = address;
                if (DriveAnswers(c.line, speed)) {
                    log.LogString2File(Found(address, speed));
                    const std::string description = c.setup.UseFoundComms(
                        {static_cast<std::int16_t>(channel.CommPort()), speed, address});
                    c.host.ReportProgress(1, 1);
                    c.host.ReportStatus(Found(address, speed) + " - " + description, false);
                    return 0;
                }
                c.host.ReportProgress(ScanShareDone(speeds, addresses.size(), ++tries), 1);
            }
        }
        log.LogString2File("No drive found");
        c.host.ReportStatus("No drive found", false);
        restore();
        return -1;
    } catch (const ServerError& e) {
        log.LogErrorString2File(e.description());
        if (IsLinkError(e, err::Cancelled))
            c.host.ReportStatus(CancelledText(OperationMode::FindDrive), false);
        else
            c.host.ReportStatus("Error finding drive - " + e.description(), false);
        restore();
        return -1;
    } catch (const std::exception&) {
        restore();
        throw;
    }
}

} // namespace vortan
