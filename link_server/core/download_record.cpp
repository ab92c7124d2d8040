/*
 * Keeps the note of an unfinished download on disk and in memory, filed under a stable name of the
 * port's device. ForPort() loads the note when the device changes. Begins() sets the earlier note
 * aside and writes a new one; then Withdrawn() puts the earlier one back, or Completed() removes
 * the note.
 */
#include "download_record.h"

#include "by_id_name.h"

namespace vortan {

std::string StableDeviceName(const std::string& device) {
    if (std::filesystem::path(device).parent_path() == ByIdRoot())
        return device;
    const std::string byId = ByIdPath(device);
    return byId.empty() ? device : byId;
}

PortDownloadRecord::PortDownloadRecord(std::filesystem::path folder, const SerialChannel& channel,
                                       LogToFile& log)
    : folder_(std::move(folder)), channel_(channel), log_(log) {}

const std::optional<IncompleteDownload>& PortDownloadRecord::ForPort() {
    if (looked_ && channel_.Device() == device_)
        return record_;
    looked_ = true;
    device_ = channel_.Device();
    record_.reset();
    // stableName_ is left as it was, so Keep() still files under the last known device when the
    // channel names none.
    if (device_.empty())
        return record_;
    stableName_ = StableDeviceName(device_);
    std::string problem;
    record_ = ReadIncompleteDownload(folder_, stableName_, problem);
    if (!problem.empty())
        log_.LogString2File("Record of an incomplete download ignored - " + problem);
    return record_;
}

void PortDownloadRecord::Begins(const DriveBeforeErase& drive, const std::string& file) {
    // A copy, as Keep() replaces record_. The call also brings stableName_ up to date for the new
    // record.
    beforeDownload_ = ForPort();
    Keep(IncompleteDownload{.device = stableName_,
                            .identity = drive.identity,
                            .softwareVersion = drive.softwareVersion,
                            .hardwareVersion = drive.hardwareVersion,
                            .file = file,
                            .time = IncompleteDownloadTimeNow()});
}

void PortDownloadRecord::Withdrawn() {
    // With no earlier note this is empty, and Keep() removes the one Begins() wrote.
    Keep(beforeDownload_);
}

void PortDownloadRecord::Completed() {
    Keep(std::nullopt);
}

void PortDownloadRecord::Keep(std::optional<IncompleteDownload> record) {
    ForPort();
    if (stableName_.empty())
        return; // no port was ever opened: no drive to keep a record of
    const std::filesystem::path path = IncompleteDownloadFile(folder_, stableName_);
    if (record) {
        if (const std::error_code error = WriteIncompleteDownload(folder_, *record))
            log_.LogString2File("Record of an incomplete download not written - " + path.string() +
                                ": " + error.message());
    } else if (const std::error_code error = RemoveIncompleteDownload(folder_, stableName_)) {
        log_.LogString2File("Record of an incomplete download not removed - " + path.string() +
                            ": " + error.message());
    }
    // Reached even when the disk refused the change, so memory holds the new state. It comes last
    // because *record is read above.
    record_ = std::move(record);
}

} // namespace vortan
