// The per-user settings store of a program: text values found by application name, section
// and key, kept in an INI file of the user's configuration folder
// ($XDG_CONFIG_HOME/Vortan/<application>.ini). Every write reaches the file at once.
#pragma once

#include <QString>
#include <QStringList>

namespace settings {

// The base name of the running program file, without folder and extension ("Tesmark").
QString RunningProgramName();

class Store {
public:
    // The store of the running program, or of another program named explicitly (tesmark-cli
    // reads the window's store "Tesmark").
    explicit Store(QString application = RunningProgramName());

    const QString& application() const { return application_; }
    QString fileName() const;

    // The stored text, or defaultValue when the key was never written.
    QString ReadSetting(const QString& section, const QString& key,
                        const QString& defaultValue) const;
    // False when the store could not be written.
    bool WriteSetting(const QString& section, const QString& key, const QString& value);

    // The non-empty recent-file slots, the newest first.
    QStringList RecentFiles() const;
    // Puts fileName, as given, at the top of the list. A name equal to an entry after
    // conversion to upper case replaces it; otherwise the oldest slot is dropped. Empty slots
    // move down like entries. False when the store could not be written.
    bool AddToRecentFiles(const QString& fileName);

private:
    QString application_;
};

// The running program's store.
QString ReadSetting(const QString& section, const QString& key, const QString& defaultValue);
bool WriteSetting(const QString& section, const QString& key, const QString& value);
QStringList RecentFiles();
bool AddToRecentFiles(const QString& fileName);

} // namespace settings
