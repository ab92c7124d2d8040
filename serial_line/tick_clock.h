// The library's millisecond tick count; the deadlines on it are protocol/ticks.h's.
#pragma once

#include "ticks.h"

#include <cstdint>

namespace vortanmb32 {

// CLOCK_MONOTONIC in milliseconds, modulo 2^32.
std::uint32_t tickCount() noexcept;

} // namespace vortanmb32
