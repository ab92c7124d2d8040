// Byte moving inside the library, below the exports: the Modbus master takes a reply in as few
// system calls as the line allows instead of one status query and one read per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vortanmb32 {

// Takes up to out.size() bytes that are already waiting, never more and never waiting for
// more; returns how many were taken (0 when none, or when the read failed).
std::size_t readWaiting(std::int32_t handle, std::span<std::uint8_t> out);

} // namespace vortanmb32
