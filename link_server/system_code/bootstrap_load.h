// A drive without running firmware: its serial bootstrap loader is woken with zero bytes, takes
// a small download program from "Bootstrp.hex", and that program then answers Modbus at
// address 10 and erases the flash, so that the normal download can follow.
#pragma once

#include "line_settings.h"
#include "system_code_context.h"

#include <cstdint>

namespace vortan {

inline constexpr char kBootstrapFileName[] = "Bootstrp.hex";

// Returns once the download program runs and has reported the flash erased; raises the cancel
// error when the operator cancels while waiting for the loader, else the failure. `file` is the
// system code file the download then sends.
void BootstrapLoad(SystemCodeContext& context, const std::string& file);

// The line settings the loader listens at: the current speed, no parity, 8 data bits, 1 stop
// bit ("9600,e,8,1" -> "9600,n,8,1").
vortanmb32::LineSettings BootstrapSettings(const vortanmb32::LineSettings& settings);

} // namespace vortan
