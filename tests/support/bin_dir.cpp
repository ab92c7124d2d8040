/*
 * Prefers the environment's folder; unset or empty, it gives the compiled-in one.
 */
#include "bin_dir.h"

#include <cstdlib>

namespace testsupport {

std::string binDir() {
    if (const char* dir = std::getenv("TESMARK_BIN_DIR"); dir && *dir)
        return dir;
    return TESMARK_BIN_DIR;
}

} // namespace testsupport
