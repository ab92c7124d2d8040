// Port number to device path: VORTANMB32_COM<n> when set and not empty, else /dev/ttyS<n-1>.
#pragma once

#include <cstdint>
#include <span>

namespace vortanmb32 {

inline constexpr std::int32_t kFirstPort = 1;
inline constexpr std::int32_t kLastPort = 99;

// Writes the zero-terminated path into out. False for port numbers outside 1..99 and for a
// path that does not fit.
bool devicePath(std::int32_t port, std::span<char> out);

} // namespace vortanmb32
