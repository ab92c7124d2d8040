// Port number to device, as every program using the library sees it: VORTANMB32_COM<n> when
// set and not empty, else the user's map file ($XDG_CONFIG_HOME/vortanmb32/ports.conf,
// XDG_CONFIG_HOME defaulting to ~/.config), else the system's (/etc/vortanmb32/ports.conf, or
// the file VORTANMB32_SYSTEM_PORTS names), else /dev/ttyS<n-1>. The files are read afresh on
// every call, so a map changed while a program runs holds from its next open on.
#pragma once

#include "port_map.h"
#include "text_out.h"

#include <array>
#include <climits>
#include <cstdint>

namespace vortanmb32 {

// Far more than 99 lines of the longest stable device names with their comments.
inline constexpr std::size_t kMapFileLimit = 32 * 1024;

using MapPath = std::array<char, PATH_MAX>;

// The user's map file; false when there is none to name (no home, or a path too long).
bool userMapPath(MapPath& path);

struct MapText {
    std::string_view text; // into the caller's buffer
    int error = 0; // errno when the file is there but cannot be read; an absent file is none
                   // (EFBIG: longer than the buffer, EINVAL: not a plain file)
};

MapText readMapFile(const char* path, std::span<char> buffer);

struct ResolvedPort {
    std::array<char, PATH_MAX> device{}; // zero-terminated
    Rts rts = Rts::Default;
};

// False for port numbers outside 1..99 and for a device path that does not fit.
bool resolvePort(std::int32_t port, ResolvedPort& out);

// One line per problem of the map files, "<file>:<line>: <why>: <the line>" for a bad line
// (skipped by resolvePort) or "<file>: <why>" for a file that cannot be read; lines are
// separated by '\n'. Nothing when both files are sound or absent.
void describeMapProblems(TextOut& out);

} // namespace vortanmb32
