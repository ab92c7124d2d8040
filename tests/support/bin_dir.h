// Where the project's programs are built.
#pragma once

#include <string>

namespace testsupport {

// The environment variable TESMARK_BIN_DIR when set, else the build's bin folder.
std::string binDir();

} // namespace testsupport
