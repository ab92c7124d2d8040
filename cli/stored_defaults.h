// The comms choices that the window Tesmark keeps in its settings store, as tesmark-cli's
// defaults: a bench set up in the window needs no options.
#pragma once

#include "options.h"

namespace cli {

// Options with port, speed and address from the window's store, read and rounded as the
// window reads them; a key the window never wrote keeps the window's default.
Options storedDefaults();

// Keeps port, speed and address as the window keeps the operator's choice on its comms page;
// false when the store could not be written.
bool storeComms(std::int16_t port, std::int32_t speed, std::int16_t address);

} // namespace cli
