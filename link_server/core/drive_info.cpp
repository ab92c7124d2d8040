/*
 * Builds the texts that describe a drive: its type, its ratings and versions, and its memory.
 * Values that come in tenths are divided by 10 here, and the helpers change only their own copy of
 * the caller's locale.
 */
#include "drive_info.h"

#include <array>

namespace vortan {

namespace {

// The position is the type number less 1, so the order matters: type 1 is "Halvec X2" and type 4
// "Halvec Prime".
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
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(value);
}

} // namespace

DriveTypeEntry LookUpDriveType(std::int32_t typeNumber) {
    // The table covers types 1 to 7; 0, negative and higher numbers get the unknown entry.
    if (typeNumber >= 1 && typeNumber <= static_cast<std::int32_t>(kDriveTypes.size()))
        return kDriveTypes[static_cast<std::size_t>(typeNumber - 1)];
    return kUnknownDrive;
}

std::string DriveDescription(std::string_view name, double currentTenths, double voltage,
                             double softwareTenths, double hardwareTenths, const QLocale& locale) {
    std::string text(name);
    // Ratings appear only when both values are at least 1: 125 and 400 give " 12.5A 400V," with a
    // decimal point locale. The voltage ignores the locale.
    if (currentTenths >= 1 && voltage >= 1)
        text += " " + toStd(generalNumber(currentTenths / 10, locale)) + "A " +
                toStd(QString::number(voltage, 'g', 10)) + "V,";
    else
        text += ",";
    text += " S/W Ver " + toStd(oneDecimal(softwareTenths / 10, locale));
    text += ", H/W Ver " + toStd(oneDecimal(hardwareTenths / 10, locale));
    return text;
}

std::string MemoryText(std::int32_t bytesFree, std::int32_t bytesRam, std::int32_t programs,
                       const QLocale& locale) {
    // Singular forms are chosen for each number: 1, 2048 and 3 give "1 byte free (2,048 bytes RAM)
    // - 3 programs loaded" in US English.
    std::string text =
        bytesFree == 1 ? "1 byte free" : toStd(grouped(bytesFree, locale)) + " bytes free";
    text +=
        bytesRam == 1 ? " (1 byte RAM)" : " (" + toStd(grouped(bytesRam, locale)) + " bytes RAM)";
    text += programs == 1 ? " - 1 program loaded"
                          : " - " + std::to_string(programs) + " programs loaded";
    return text;
}

} // namespace vortan
