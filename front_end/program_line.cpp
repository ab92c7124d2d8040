#include "program_line.h"

#include "link_error.h"
#include "program_check.h"
#include "program_sizes.h"

#include <QFile>
#include <exception>

namespace frontend {

ProgramInfo ReadProgramInfo(const QString& fileName, const QLocale& locale) {
    std::optional<vortan::ProgramSizes> sizes;
    try {
        sizes = vortan::ReadProgramSizes(QFile::encodeName(fileName).toStdString());
    } catch (const vortan::ServerError& e) {
        // A file the load would refuse: its sizes would mislead, the load's reason does not.
        const QString reason = QString::fromStdString(e.description());
        return {reason, QString::fromUtf8(vortan::kLoadProgramFailed) + reason};
    } catch (const std::exception&) {
        // A read failing midway: no totals are better than half ones.
        return {};
    }
    if (!sizes)
        return {};
    QLocale grouped = locale;
    grouped.setNumberOptions(QLocale::DefaultNumberOptions);
    return {grouped.toString(static_cast<qlonglong>(sizes->code)) + QStringLiteral(" bytes (") +
                QString::number(sizes->ram) + QStringLiteral(" bytes RAM)"),
            {}};
}

} // namespace frontend
