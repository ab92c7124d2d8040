// The ports command: where COM1 to COM4 lead and the adapters found, or setting one port's
// line in the user's map. No link server involved.
#pragma once

#include <string>
#include <vector>

namespace cli {

// arguments: empty to print, or "set N DEVICE [OPTION...]" as the option parser checked them.
// Returns the exit code.
int runPorts(const std::vector<std::string>& arguments);

} // namespace cli
