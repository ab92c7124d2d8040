#include "program_line.h"

#include "link_error.h"
#include "program_sizes.h"

#include <QFile>
#include <exception>

namespace frontend {

QString ProgramInfoLine(const QString& fileName, const QLocale& locale) {
    std::optional<vortan::ProgramSizes> sizes;
    try {
        sizes = vortan::ReadProgramSizes(QFile::encodeName(fileName).toStdString());
    } catch (const vortan::ServerError& e) {
        // A file the load would refuse: its sizes would mislead, the load's reason does not.
        return QString::fromStdString(e.description());
    } catch (const std::exception&) {
        // A read failing midway: no totals are better than half ones.
        return {};
    }
    if (!sizes)
        return {};
    QLocale grouped = locale;
    grouped.setNumberOptions(QLocale::DefaultNumberOptions);
    return grouped.toString(static_cast<qlonglong>(sizes->code)) + QStringLiteral(" bytes (") +
           QString::number(sizes->ram) + QStringLiteral(" bytes RAM)");
}

} // namespace frontend
