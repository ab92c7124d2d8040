// The stable name of a serial device: the link udev keeps for it in /dev/serial/by-id, which
// follows the adapter from one USB socket to another while /dev/ttyUSBn does not. Plain POSIX.
#pragma once

#include <filesystem>
#include <string>

namespace vortan {

// The folder of stable names: /dev/serial/by-id, or the folder VORTANMB32_BY_ID_ROOT names.
std::filesystem::path ByIdRoot();

// The link in the by-id folder that leads to the same device file; empty when there is none
// (or the device is not there).
std::string ByIdPath(const std::string& device);

} // namespace vortan
