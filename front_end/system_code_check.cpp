/*
 * Runs the file check, then the drive check, and turns a ServerError from either into the status
 * text.
 */
#include "system_code_check.h"

#include "link_error.h"
#include "system_code_file.h"

#include <QFile>
#include <optional>

namespace frontend {

QString SystemCodeRefusal(const QString& fileName, std::int32_t driveId) {
    try {
        const std::optional<vortan::SystemCodeFile> file =
            vortan::ReadSystemCodeFileIfThere(QFile::encodeName(fileName).toStdString());
        if (file && driveId != 0)
            vortan::CheckHeaderFitsDrive(file->headerLine, driveId);
    } catch (const vortan::ServerError& e) {
        // Only a ServerError becomes text; another exception goes on to the caller.
        return QString::fromUtf8(vortan::kSendSystemCodeFailed) +
               QString::fromStdString(e.description());
    }
    return {};
}

} // namespace frontend
