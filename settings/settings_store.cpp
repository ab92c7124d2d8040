/*
 * Reads and writes text values by opening a fresh QSettings object in each Store call and closing
 * it on return, so a Store carries nothing but the application name. Lookups go through one helper
 * that applies the default, and changes end in another that flushes them and reports the outcome.
 * The free functions build a temporary Store for the running program and forward to it.
 */
#include "settings_store.h"

#include "settings_keys.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <memory>

namespace settings {

namespace {

// The folder in the user's configuration folder that holds the stores of our programs.
constexpr char kOrganization[] = "Vortan";

std::unique_ptr<QSettings> open(const QString& application) {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QString::fromLatin1(kOrganization), application);
}

QString keyOf(const QString& section, const QString& key) {
    return section + '/' + key;
}

QString recentKey(int slot) {
    return keyOf(kRecentSection, kRecentKeyPrefix + QString::number(slot));
}

QString read(const QSettings& store, const QString& key, const QString& defaultValue) {
    const QVariant value = store.value(key);
    // Only a missing key gives the default; a key stored with empty text returns that empty text.
    if (!value.isValid())
        return defaultValue;
    // An unquoted value with commas, written by hand, reads as a list.
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList().join(", ");
    return value.toString();
}

// setValue reports nothing itself, so the result is known only after sync has tried to write the
// file.
bool written(QSettings& store) {
    store.sync();
    return store.status() == QSettings::NoError;
}

} // namespace

QString RunningProgramName() {
    // applicationFilePath needs an application object; before one exists, the link in /proc names
    // the program.
    const QString path = QCoreApplication::instance()
                             ? QCoreApplication::applicationFilePath()
                             : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return QFileInfo(path).completeBaseName();
}

Store::Store(QString application) : application_(std::move(application)) {}

QString Store::fileName() const {
    return open(application_)->fileName();
}

QString Store::ReadSetting(const QString& section, const QString& key,
                           const QString& defaultValue) const {
    return read(*open(application_), keyOf(section, key), defaultValue);
}

bool Store::WriteSetting(const QString& section, const QString& key, const QString& value) {
    const auto store = open(application_);
    store->setValue(keyOf(section, key), value);
    return written(*store);
}

QStringList Store::RecentFiles() const {
    const auto store = open(application_);
    QStringList files;
    for (int slot = 1; slot <= kRecentSlots; ++slot) {
        const QString name = read(*store, recentKey(slot), {});
        if (!name.isEmpty())
            files << name;
    }
    return files;
}

bool Store::AddToRecentFiles(const QString& fileName) {
    const auto store = open(application_);
    const QString wanted = fileName.toUpper();
    // With no match this stays at the last slot, whose entry the shift then overwrites.
    int from = kRecentSlots;
    for (int slot = 1; slot <= kRecentSlots; ++slot) {
        if (read(*store, recentKey(slot), {}).toUpper() == wanted) {
            from = slot;
            break;
        }
    }
    // Runs from the high slot down so that each entry is copied before it is overwritten. A match
    // in slot 3 moves 2 to 3 and 1 to 2, leaving slots 4 to 10 alone; a match in slot 1 moves
    // nothing.
    for (int slot = from; slot >= 2; --slot)
        store->setValue(recentKey(slot), read(*store, recentKey(slot - 1), {}));
    store->setValue(recentKey(1), fileName);
    return written(*store);
}

QString ReadSetting(const QString& section, const QString& key, const QString& defaultValue) {
    return Store().ReadSetting(section, key, defaultValue);
}

bool WriteSetting(const QString& section, const QString& key, const QString& value) {
    return Store().WriteSetting(section, key, value);
}

QStringList RecentFiles() {
    return Store().RecentFiles();
}

bool AddToRecentFiles(const QString& fileName) {
    return Store().AddToRecentFiles(fileName);
}

} // namespace settings
