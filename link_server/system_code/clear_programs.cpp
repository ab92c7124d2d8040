#include "clear_programs.h"

#include "download.h"
#include "drive_letter.h"
#include "drive_map.h"
#include "link_error.h"
#include "operation_failure.h"
#include "retrieve.h"
#include "text_file.h"

namespace vortan {

namespace {

constexpr const char* kSharedFolders[] = {"H:\\7700\\", "i:\\7700\\",
                                          "P:\\documents\\working\\7700\\"};

// The folder's entry of the file's name, matched ignoring case; a folder that cannot be listed
// holds nothing.
std::optional<std::filesystem::path> FileIn(const std::filesystem::path& file) {
    try {
        return findFileIgnoringCase(file.string());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::vector<std::filesystem::path> SystemCodeFolders(const std::filesystem::path& appFolder) {
    std::vector<std::filesystem::path> folders{appFolder};
    for (const char* shared : kSharedFolders)
        if (auto folder = MappedFolder(shared))
            folders.push_back(std::move(*folder));
    return folders;
}

ClearAllSource FindClearAllSource(const std::filesystem::path& appFolder, const std::string& name) {
    // The first file of the drive's name is its code: one that fails the download's checks
    // fails the clear, rather than another folder's file being sent in its place.
    const std::vector<std::filesystem::path> folders = SystemCodeFolders(appFolder);
    for (std::size_t i = 0; i < folders.size(); ++i)
        if (auto file = FileIn(folders[i] / name))
            return {std::move(*file), true, i == 0};
    return {appFolder / name, false, true};
}

std::int16_t ClearAllPrograms(SystemCodeContext& c) {
    try {
        c.host.ReportStatus("Clearing all Quillo programs", false);
        const auto version =
            static_cast<std::int32_t>(c.registers.ReadRegister(drive::kSoftwareVersionRegister));
        const std::int32_t type =
            drive::DriveTypeNumber(c.registers.ReadRegister(drive::kIdentityRegister));
        // Without a name the code could neither be found nor kept: the flash stays untouched.
        const std::string name = SystemCodeFileNameFor(type, version);
        ClearAllSource source = FindClearAllSource(c.appFolder, name);
        if (!source.onDisk) {
            RetrieveSystemCode(c);
            c.host.ReportProgress(0, 100);
            source.file = c.writtenFile;
        }
        DownloadSystemCode(c, source.file.string());
        c.host.ReportStatus("All Quillo programs cleared", false);
        return 0;
    } catch (const std::exception& e) {
        const ServerError error = AsServerError(e);
        if (IsLinkError(error, err::Cancelled)) {
            std::string cancelled(CancelledText(OperationMode::ClearAllPrograms));
            if (c.systemCodeIncomplete)
                cancelled += kIncompleteSystemCodeText;
            c.host.ReportStatus(cancelled, false);
        } else {
            c.host.ReportStatus("Error Clearing Quillo Programs - " + error.description(), false);
        }
        return -1;
    }
}

} // namespace vortan
