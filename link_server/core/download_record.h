// Where a download notes that it replaces the drive's flash, and the link's keeping of that
// note as the record of its port's device (incomplete_download.h), so that a drive left half
// written is still known after a cancel, a killed server or a power cut.
#pragma once

#include "incomplete_download.h"
#include "log_to_file.h"
#include "serial_channel.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vortan {

// What the drive said before its flash was erased; nothing where it was not read.
struct DriveBeforeErase {
    std::optional<std::int32_t> identity; // 40613
    std::optional<std::int32_t> softwareVersion;
    std::optional<std::int32_t> hardwareVersion;
};

class DownloadRecord {
public:
    virtual ~DownloadRecord() = default;
    // Just before the first erase request: until Completed() the drive may hold no whole code.
    virtual void Begins(const DriveBeforeErase& drive, const std::string& file) = 0;
    // The first erase request was refused: nothing was erased, so what was known before
    // Begins() holds again.
    virtual void Withdrawn() = 0;
    // The drive took the end of the download and, with verify on, holds every byte of it.
    virtual void Completed() = 0;
};

// The record of the device the link's port leads to, in the server's folder. A record that
// cannot be written is logged and kept in memory: the download goes on, as refusing it would
// leave the operator no way to mend the drive, and this link still shows the warning.
class PortDownloadRecord final : public DownloadRecord {
public:
    PortDownloadRecord(std::filesystem::path folder, const SerialChannel& channel, LogToFile& log);

    // The port device's record; the folder is read again only when the port leads to another
    // device than at the last call, so that a poll costs no file access.
    const std::optional<IncompleteDownload>& ForPort();
    // The next ForPort() reads the folder whatever the device (a port chosen anew).
    void Reread() { looked_ = false; }

    void Begins(const DriveBeforeErase& drive, const std::string& file) override;
    void Withdrawn() override;
    void Completed() override;

private:
    // Puts `record` (nothing: removes it) for the port's device on disk and in memory.
    void Keep(std::optional<IncompleteDownload> record);

    std::filesystem::path folder_;
    const SerialChannel& channel_;
    LogToFile& log_;
    std::string device_;     // the channel's device at the last look
    std::string stableName_; // its by-id name, else the device itself
    bool looked_ = false;
    std::optional<IncompleteDownload> record_;
    std::optional<IncompleteDownload> beforeDownload_;
};

// The port's device as a record names it: its by-id name where it has one.
std::string StableDeviceName(const std::string& device);

} // namespace vortan
