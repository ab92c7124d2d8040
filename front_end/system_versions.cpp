/*
 * Builds the list of system code files to pick from. Each folder is paired with each name prefix,
 * the matching files become entries of path, label and version, and the entry last used is
 * selected if its file still exists. The list follows the order of the patterns; sorting happens
 * only within one pattern. SystemCodeFileName takes the label off again, so an entry can serve as
 * a path.
 */
#include "system_versions.h"

#include "drive_letter.h"
#include "get_val.h"
#include "text_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <filesystem>

namespace frontend {

namespace {

// Each is six characters long; VersionLabel counts on that to find the version digits.
const char* const kPrefixes[] = {"7710QF", "7717QF", "7730QF"};
const char* const kFixedFolders[] = {"H:\\7700\\", "P:\\documents\\working\\7700\\", "i:\\7700\\"};

QString WithSlash(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

// Gives 12 patterns, or 15 with the server folder. A fixed folder without a mapping stays in as an
// empty name, which the search passes over.
std::vector<SearchPattern> SystemCodePatterns(const QString& searchFolder,
                                              const QString& serverFolder) {
    std::vector<QString> folders{WithSlash(searchFolder)};
    // Where the link server writes read-backs, unless that is the start-up folder again (its
    // files would be listed twice).
    const QString serverCanonical = QFileInfo(serverFolder).canonicalFilePath();
    // Canonical paths see through links and "..". They are empty for a folder that does not exist,
    // so two missing folders count as the same.
    if (!serverFolder.isEmpty() && serverCanonical != QFileInfo(searchFolder).canonicalFilePath())
        folders.push_back(WithSlash(serverFolder));
    for (const char* fixed : kFixedFolders) {
        const auto mapped = vortan::MappedFolder(fixed);
        folders.push_back(mapped ? WithSlash(QFile::decodeName(mapped->c_str())) : QString());
    }
    std::vector<SearchPattern> patterns;
    for (const QString& folder : folders)
        for (const char* prefix : kPrefixes)
            patterns.push_back({folder, QLatin1String(prefix) + QStringLiteral("*.HEX")});
    return patterns;
}

// The two characters after the prefix are the version in tenths: 35 becomes 3.5, with the locale's
// decimal sign.
QString VersionLabel(const QString& folder, const QString& name, const QLocale& locale) {
    const float version =
        static_cast<float>(settings::GetVal(name.mid(6, 2).toStdString())) / 10.0f;
    return folder + name + kVersionLabel + locale.toString(version, 'f', 1);
}

void FindSystemVersionsIn(QStringList& entries, const SearchPattern& pattern,
                          const QLocale& locale) {
    if (pattern.folder.isEmpty())
        return;
    // Sorting starts here, so entries of earlier patterns keep their places.
    const qsizetype first = entries.size();
    const QDir dir(pattern.folder);
    // Listed without a name filter: the match ignores case by comparing each name here.
    const QRegularExpression match(
        QRegularExpression::wildcardToRegularExpression(pattern.namePattern),
        QRegularExpression::CaseInsensitiveOption);
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files)) {
        if (!match.match(file.fileName()).hasMatch())
            continue;
        const QString label = VersionLabel(pattern.folder, file.fileName(), locale);
        // Steps past entries not smaller than the label, which puts the highest first: a name with
        // 35 lands before one with 31.
        qsizetype at = first;
        while (at < entries.size() && !(entries[at] < label))
            ++at;
        entries.insert(at, label);
    }
}

QString SystemCodeFileName(const QString& boxText) {
    const qsizetype at = boxText.indexOf(kVersionLabel);
    return at < 0 ? boxText : boxText.left(at);
}

// Matches by beginning, so a path without its label finds its entry too. Without a match the text
// itself is put first, which changes the caller's list.
int ChooseEntry(QStringList& entries, const QString& text) {
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (entries[i].startsWith(text))
            return static_cast<int>(i);
    entries.prepend(text);
    return 0;
}

VersionList FindSystemVersions(const QString& searchFolder, const QString& serverFolder,
                               const QString& lastUsed, const QLocale& locale) {
    VersionList list;
    for (const SearchPattern& pattern : SystemCodePatterns(searchFolder, serverFolder))
        FindSystemVersionsIn(list.entries, pattern, locale);
    bool exists = false;
    if (!lastUsed.isEmpty()) {
        try {
            exists = vortan::findFileIgnoringCase(
                         QFile::encodeName(SystemCodeFileName(lastUsed)).toStdString())
                         .has_value();
        } catch (const std::filesystem::filesystem_error&) {
            // An unreadable folder holds no file the operator could load.
        }
    }
    // A last file that is gone gives way to the first entry; with no entries, selected keeps its
    // initial value.
    if (exists)
        list.selected = ChooseEntry(list.entries, lastUsed);
    else if (!list.entries.isEmpty())
        list.selected = 0;
    return list;
}

} // namespace frontend
