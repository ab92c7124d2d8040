// The library keeps its descriptors in the project's one descriptor owner (header only, no
// exceptions, nothing to link).
#pragma once

#include "../common/unique_fd.h"

namespace vortanmb32 {

using vortan::UniqueFd;

} // namespace vortanmb32
