// The information line under the program file box: the code and RAM bytes a program file
// takes, from the sizes the program load itself reads, checked as the load checks them.
#pragma once

#include <QLocale>
#include <QString>

namespace frontend {

struct ProgramInfo {
    // The code total grouped by thousands in the given locale, then " bytes (", the RAM total
    // in plain digits and " bytes RAM)". For a file the load refuses without asking the drive
    // the load's reason instead, such as "Section too large - main", "Overflow" or "Invalid
    // QLO file - not a program file" for a file without a single section header. Empty when
    // the file cannot be opened or read to its end.
    QString line;
    // For a file the load refuses: the status the load would end with, "Error Loading Program
    // - " and the reason; empty otherwise.
    QString refusal;
};

ProgramInfo ReadProgramInfo(const QString& fileName, const QLocale& locale = QLocale::system());

} // namespace frontend
