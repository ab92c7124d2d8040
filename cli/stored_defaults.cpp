/*
 * Carries port, speed and address between the options and the window's settings store. Reading
 * turns the stored text into a number and rounds it into the option's integer type, with the
 * address also held to the drive's range. Writing puts the integers back as decimal text under the
 * same section and keys, where the next storedDefaults() looks for them.
 */
#include "stored_defaults.h"

#include "drive_map.h"
#include "get_val.h"
#include "settings_keys.h"
#include "settings_store.h"

#include <algorithm>

namespace cli {

namespace {

// Typed copies, because std::clamp takes its value and both limits as one type.
constexpr std::int16_t kLowestAddress = drive::kLowestAddress;
constexpr std::int16_t kHighestAddress = drive::kHighestAddress;

// The default is text too, so it can go through the same parsing as a stored value.
double storedNumber(const settings::Store& store, const char* key, const char* defaultValue) {
    return settings::GetVal(
        store.ReadSetting(settings::kCommsSection, key, defaultValue).toStdString());
}

} // namespace

Options storedDefaults() {
    const settings::Store store(settings::kWindowApplication);
    // Options not set below keep their own initial values.
    Options o;
    o.port = settings::RoundClampedInt16(
        storedNumber(store, settings::kPortKey, settings::kDefaultPort));
    o.speed = settings::RoundClampedInt32(
        storedNumber(store, settings::kBaudRateKey, settings::kDefaultBaudRate));
    // The window's address box holds a stored address outside its range at the nearest end.
    o.address = std::clamp(settings::RoundClampedInt16(storedNumber(store, settings::kAddressKey,
                                                                    settings::kDefaultAddress)),
                           kLowestAddress, kHighestAddress);
    return o;
}

bool storeComms(std::int16_t port, std::int32_t speed, std::int16_t address) {
    settings::Store store(settings::kWindowApplication);
    bool stored =
        store.WriteSetting(settings::kCommsSection, settings::kPortKey, QString::number(port));
    // The write stands before the &&, so an earlier failure does not skip it: all three are tried,
    // and one failure makes the result false.
    stored = store.WriteSetting(settings::kCommsSection, settings::kBaudRateKey,
                                QString::number(speed)) &&
             stored;
    return store.WriteSetting(settings::kCommsSection, settings::kAddressKey,
                              QString::number(address)) &&
           stored;
}

} // namespace cli
