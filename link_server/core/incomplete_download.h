// The record of a download that began to erase a drive's flash and has not completed: kept in
// the server's folder, one file per port device, so that a drive left half written is still
// known after a cancel, a killed server or a power cut. No serial number tells two drives of
// one type apart, so the record holds what was seen of the drive before the erase.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vortan {

struct IncompleteDownload {
    std::string device; // the port's by-id name where it has one, else the device the link used
    // What the drive said before the erase; nothing where it was not read (the bootstrap
    // loader's path reads nothing of the firmware).
    std::optional<std::int32_t> identity;        // 40613
    std::optional<std::int32_t> softwareVersion; // tenths
    std::optional<std::int32_t> hardwareVersion; // tenths
    std::string file;                            // as the download named it
    std::string time; // local time of the erase's start, "2026-12-20T14:05:33+0100"

    bool operator==(const IncompleteDownload&) const = default;
};

// The record's file in `folder` for a device.
std::filesystem::path IncompleteDownloadFile(const std::filesystem::path& folder,
                                             std::string_view device);

// The file's text: a first line naming the format, then one "key=value" line each, values
// with control characters and backslashes written as \xNN.
std::string FormatIncompleteDownload(const IncompleteDownload& record);
// The record in `text`; nothing, with `problem` saying why, for a text of another format, a
// damaged one, or one that lacks the device, file or time.
std::optional<IncompleteDownload> ParseIncompleteDownload(std::string_view text,
                                                          std::string& problem);

// The local time now as the record keeps it.
std::string IncompleteDownloadTimeNow();
// "2026-12-20 14:05": the record's time to the minute, as the operator is shown it.
std::string ShownTime(std::string_view recordTime);

// Written atomically, never through a symbolic link.
std::error_code WriteIncompleteDownload(const std::filesystem::path& folder,
                                        const IncompleteDownload& record);
// Removes the device's record; a record that is not there is no error.
std::error_code RemoveIncompleteDownload(const std::filesystem::path& folder,
                                         std::string_view device);
// The device's record: nothing when there is none; nothing with `problem` set when the file
// cannot be read, is no regular file, is damaged or belongs to another device.
std::optional<IncompleteDownload> ReadIncompleteDownload(const std::filesystem::path& folder,
                                                         std::string_view device,
                                                         std::string& problem);

} // namespace vortan
