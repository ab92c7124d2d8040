/*
 * Turns numbers read from a drive, and the record of an unfinished download, into English text for
 * display. The functions keep no state between calls and do not depend on each other. Numbers go
 * through small helpers that take the locale by value, so changing its grouping option never
 * touches the caller's locale.
 */
#include "drive_info.h"

#include <array>
#include <filesystem>

namespace vortan {

namespace {

// The position is the meaning: type number n is found at index n - 1, so 4 gives "Halvec Prime".
// Reordering or inserting rows renames drives.
constexpr std::array<DriveTypeEntry, 7> kDriveTypes{{
    {"Halvec X2", false},
    {"Halvec Flow X2", false},
    {"Halvec Vector X2", false},
    {"Halvec Prime", true},
    {"Runexa", false},
    {"Tyrin Starter", true},
    {"Twin Prime", true},
}};

constexpr DriveTypeEntry kUnknownDrive{"Unknown Drive - Please Upgrade Tesmark", false};

std::string toStd(const QString& text) {
    return text.toStdString();
}

// "General number": as many digits as the value needs, no digit grouping.
QString generalNumber(double value, QLocale locale) {
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', QLocale::FloatingPointShortest);
}

QString oneDecimal(double value, QLocale locale) {
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', 1);
}

// "#,##0": whole number with the locale's digit grouping.
QString grouped(std::int32_t value, QLocale locale) {
    // Clears the option explicitly, since the locale passed in may have grouping switched off.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(value);
}

} // namespace

DriveTypeEntry LookUpDriveType(std::int32_t typeNumber) {
    // Checked before the cast, because zero or a negative number would become a huge index.
    if (typeNumber >= 1 && typeNumber <= static_cast<std::int32_t>(kDriveTypes.size()))
        return kDriveTypes[static_cast<std::size_t>(typeNumber - 1)];
    return kUnknownDrive;
}

std::string DriveDescription(std::string_view name, double currentTenths, double voltage,
                             double softwareTenths, double hardwareTenths, const QLocale& locale) {
    // Appended piece by piece: GCC 12 sees a false overlap in "literal" + std::string.
    std::string text(name);
    // The rating is shown whole or not at all: 75 and 400 give " 7.5A 400V,", while a current of 0
    // leaves just the comma. The voltage ignores the locale.
    if (currentTenths >= 1 && voltage >= 1)
        text.append(" ")
            .append(toStd(generalNumber(currentTenths / 10, locale)))
            .append("A ")
            .append(toStd(QString::number(voltage, 'g', 10)))
            .append("V,");
    else
        text.append(",");
    // Versions come in tenths and keep their decimal: 30 shows as 3.0.
    text.append(" S/W Ver ").append(toStd(oneDecimal(softwareTenths / 10, locale)));
    text.append(", H/W Ver ").append(toStd(oneDecimal(hardwareTenths / 10, locale)));
    return text;
}

std::string MemoryText(std::int32_t bytesFree, std::int32_t bytesRam, std::int32_t programs,
                       const QLocale& locale) {
    std::string text;
    // Only exactly 1 is singular; 0 takes the plural.
    if (bytesFree == 1)
        text.append("1 byte free");
    else
        text.append(toStd(grouped(bytesFree, locale))).append(" bytes free");
    if (bytesRam == 1)
        text.append(" (1 byte RAM)");
    else
        text.append(" (").append(toStd(grouped(bytesRam, locale))).append(" bytes RAM)");
    if (programs == 1)
        text.append(" - 1 program loaded");
    else
        text.append(" - ").append(std::to_string(programs)).append(" programs loaded");
    return text;
}

std::string CutShortText(const IncompleteDownload& record) {
    return "Download cut short at " + ShownTime(record.time) + " (" +
           std::filesystem::path(record.file).filename().string() +
           ") - if this is that drive, send its system code again";
}

bool MayBeRecordedDrive(const IncompleteDownload& record, std::int32_t identity) {
    // A record without an identity matches every drive, so true means possible, not proven.
    return !record.identity || *record.identity == identity;
}

} // namespace vortan
