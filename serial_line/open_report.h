// What the calling thread's last open of a port found worth telling: why it failed, or on
// success what it changed or could not change (the latency timer, the RS-485 direction). One
// text per thread, so that each link object on a thread of its own reads its own; the library
// only keeps it, its user decides whether to show or log it.
#pragma once

#include "text_out.h"

#include <span>

namespace vortanmb32 {

// Empties the calling thread's report and returns a writer for the next one.
TextOut startOpenReport();
// The calling thread's report, as last written.
std::string_view openReport();

} // namespace vortanmb32
