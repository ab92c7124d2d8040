// The subcommands of tesmark-cli. Each runs on the Qt event loop and returns the
// program's exit code.
#pragma once

#include "options.h"

namespace cli {

class Console;
class LinkClient;
class Interrupts;

struct Session {
    const Options& options;
    LinkClient& link;
    Console& console;
    Interrupts& interrupts;
};

int runInfo(Session& s);
int runWatch(Session& s);

} // namespace cli
