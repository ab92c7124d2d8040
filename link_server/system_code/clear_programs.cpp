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

// Whether the folder holds the file, its name matched ignoring case; a folder that cannot be
// listed holds nothing.
bool HoldsFile(const std::filesystem::path& file) {
    try {
        return findFileIgnoringCase(file.string()).has_value();
    } catch (const std::exception&) {
        return false;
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

std::int16_t ClearAllPrograms(SystemCodeContext& c) {
    try {
        c.host.ReportStatus("Clearing all Quillo programs", false);
        const auto version =
            static_cast<std::int32_t>(c.registers.ReadRegister(drive::kSoftwareVersionRegister));
        const std::int32_t type =
            drive::DriveTypeNumber(c.registers.ReadRegister(drive::kIdentityRegister));
        // Without a name the code could neither be found nor kept: the flash stays untouched.
        const std::string name = SystemCodeFileNameFor(type, version);
        std::optional<std::filesystem::path> file;
        // The first file of the drive's name is its code: one that fails the download's checks
        // fails the clear, rather than another folder's file being sent in its place.
        for (const std::filesystem::path& folder : SystemCodeFolders(c.appFolder)) {
            if (HoldsFile(folder / name)) {
                file = folder / name;
                break;
            }
        }
        if (!file) {
            RetrieveSystemCode(c);
            c.host.ReportProgress(0, 100);
            file = c.writtenFile;
        }
        DownloadSystemCode(c, file->string());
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
