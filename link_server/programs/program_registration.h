// Registering a loaded program with the drive: its start address written to 70005/70006. The
// drive adds a program for every such write it executes, so the write is never repeated
// blindly: after a lost reply the program count (40152) tells whether the drive took it. The
// program's memory is written by then, so a lost line is waited for as the block stream
// waits for it.
#pragma once

#include "program_context.h"

#include <cstdint>

namespace vortan {

// Returns once the drive holds the registration; raises a refusal (a busy drive is asked
// again) and the cancel error as the register access's cancel rule allows.
void RegisterProgram(ProgramContext& context, std::int32_t start);

} // namespace vortan
