// The system code files offered on the system code page: found by family prefix in the start-up
// folder and the three fixed drive-letter folders, each labelled with the version its name
// carries, and the choice restored from or added to the list.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <vector>

namespace frontend {

inline const QString kVersionLabel = QStringLiteral(" - S/W Version ");

struct SearchPattern {
    QString folder;      // where the files are listed, ending in "/"; empty: no such folder
    QString namePattern; // "7710QF*.HEX", matched ignoring case
};

// The patterns in search order: the start-up folder (ending in "/"), the link server's folder
// when given and not the start-up folder, then H:\7700\, P:\documents\working\7700\ and
// i:\7700\ as mapped by the drive-letter folders, each with the prefixes 7710QF, 7717QF and
// 7730QF.
std::vector<SearchPattern> SystemCodePatterns(const QString& searchFolder,
                                              const QString& serverFolder = {});

// "<folder><name> - S/W Version <v>" with v the name's 7th and 8th characters read as a number,
// divided by ten in single precision and written with one decimal in the locale.
QString VersionLabel(const QString& folder, const QString& name, const QLocale& locale);

// Adds the labels of the plain, not hidden files of one pattern to entries: those of this
// pattern stay in descending order of their labels, earlier entries are never moved. A folder
// that does not exist or cannot be read adds nothing.
void FindSystemVersionsIn(QStringList& entries, const SearchPattern& pattern,
                          const QLocale& locale);

// The file name that a box text stands for: the text before its first version label.
QString SystemCodeFileName(const QString& boxText);

// The index of the first entry that begins with text (exact characters); when none does, text
// is inserted first and 0 returned.
int ChooseEntry(QStringList& entries, const QString& text);

struct VersionList {
    QStringList entries;
    int selected = -1; // none
};

// Every pattern in order; then lastUsed is chosen when the file it names (its label cut off)
// exists, else the first entry when there is one.
VersionList FindSystemVersions(const QString& searchFolder, const QString& serverFolder,
                               const QString& lastUsed, const QLocale& locale = QLocale::system());

} // namespace frontend
