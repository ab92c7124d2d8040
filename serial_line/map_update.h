// Setting one port's line in the user's map file: the one writer of the file the lookup of
// device_path.h reads.
#pragma once

#include "text_out.h"

#include <cstdint>

namespace vortanmb32 {

// Makes "COM<port> = <device> [options]" the port's line in the user's map file, keeping every
// other line, and replaces the file atomically: a new file in the same folder renamed over the
// old name, so a reader sees the old map or the new one and never half of it, and a symbolic
// link at the name is replaced rather than written through. The folder is made when missing.
// Writers at once take turns on the lock file ".<name>.lock" beside the map, so that none of
// them loses another's line.
// True with the file's path in report, or false with why nothing was written.
bool setUserMapEntry(std::int32_t port, const char* device, const char* options, TextOut& report);

} // namespace vortanmb32
