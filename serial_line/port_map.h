// The port map file, as text: one "COM<n> = <device> [options]" per line, '#' starts a
// comment, blank lines are ignored. Pure: the caller reads the file and gets back string views
// into its own text.
#pragma once

#include "text_out.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vortanmb32 {

inline constexpr std::int32_t kFirstPort = 1;
inline constexpr std::int32_t kLastPort = 99;

// How the port drives RTS for an RS-485 transceiver. Default is no explicit choice: the
// kernel's RS-485 mode with RTS on send wherever the driver offers it, quietly.
enum class Rts : std::uint8_t { Default, Toggle, ToggleLow, Off };

// The option as a map line writes it ("rts=toggle-low"); empty for Default.
std::string_view rtsOption(Rts rts);

struct MapEntry {
    std::string_view device; // empty: the file has no line for the port
    Rts rts = Rts::Default;
};

struct MapProblem {
    std::size_t lineNumber = 0; // from 1
    std::string_view line;      // the line as written, without its end
    std::string_view why;
};

inline constexpr std::size_t kProblemsKept = 8;

struct PortMap {
    std::array<MapEntry, kLastPort + 1> ports{}; // by port number; [0] stays empty
    std::array<MapProblem, kProblemsKept> problems{};
    std::size_t problemCount = 0; // every bad line; the first kProblemsKept are in problems
};

// A bad line is skipped and listed, never fatal: a port given a second time, a port number
// outside 1..99, a device that is not an absolute path, an unknown option. A line with an
// unknown option is skipped whole rather than used without it: opening the device with a
// direction control the operator did not ask for could hold the bus.
PortMap parsePortMap(std::string_view text);

// Writes text with the port's entry set to entry (a whole "COM<n> = <device> [options]" line,
// without its end) into out. The first line parsePortMap takes for the port is replaced, its
// trailing comment and line end kept; without one, entry is added as a last line (after a line
// end when the text lacks one). Every other line, a later one for the same port included, is
// written byte for byte, so the operator's comments and layout survive.
void setPortEntry(std::string_view text, std::int32_t port, std::string_view entry, TextOut& out);

} // namespace vortanmb32
