// Command line of drive-sim.
#pragma once

#include "drive_model.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace drivesim {

struct Options {
    DriveConfig drive;
    std::string link;       // symlink to the slave device, if given
    std::string memoryFile; // load at start, save at exit and on `save`
    std::string logFile;
    bool verbose = false;
    std::optional<std::size_t> silentAfter; // answers before the drive falls silent for good
    bool lineTime = false;
    // A USB serial adapter's latency timer on the PC side: replies reach the PC only when it
    // runs out. 0: delivered at once.
    std::uint32_t usbLatencyMs = 0;
    bool echo = false;
    bool help = false;
};

// Throws std::invalid_argument with a message naming the bad option.
Options parseOptions(const std::vector<std::string>& args);

const char* helpText();

} // namespace drivesim
