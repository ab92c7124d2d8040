// Why a serial port could not be opened, in words an operator can act on. The serial line
// library only answers -1, so the device is looked at again from here.
#pragma once

#include <cstdint>
#include <string>

namespace vortan {

// The device behind port n, mapped as the serial line library maps it.
std::string PortDevicePath(std::int32_t port);

// "<device>: <reason>" for a port whose open just failed: the system's text for a missing
// device or a refused access, "held by another program", or "line settings refused".
std::string DescribeOpenFailure(std::int32_t port);

} // namespace vortan
