#include "device_path.h"

#include <cstdio>
#include <cstdlib>

namespace vortanmb32 {

bool devicePath(std::int32_t port, std::span<char> out) {
    if (port < kFirstPort || port > kLastPort)
        return false;
    char variable[32];
    std::snprintf(variable, sizeof variable, "VORTANMB32_COM%d", static_cast<int>(port));
    const char* path = std::getenv(variable);
    const int length =
        path != nullptr && *path != '\0'
            ? std::snprintf(out.data(), out.size(), "%s", path)
            : std::snprintf(out.data(), out.size(), "/dev/ttyS%d", static_cast<int>(port - 1));
    return length > 0 && static_cast<std::size_t>(length) < out.size();
}

} // namespace vortanmb32
