// Moving drive and PC to the fastest speed both can use, through the drive's speed register.
// The write of the speed register is not repeated blindly: the drive answers it at the old
// speed and then listens at the new one, so after a lost answer it may be at either speed.
#pragma once

#include "line_settings.h"
#include "modbus_transaction.h"
#include "operation_host.h"
#include "register_access.h"

#include <cstdint>

namespace vortan {

struct DownloadSpeedContext {
    ModbusLine& line;
    RegisterAccess& registers;
    OperationHost& host;
    // Set once the drive may follow a speed other than the operator's: until a poll finds it
    // back at that speed, the link knows where it left it.
    bool& driveLeftAtDownloadSpeed;
};

// From the operator's settings `saved`: tries the documented speeds fastest first, writing each
// to the speed register and following the drive there (the test write of the memory pointer
// tells whether it did). A drive without the register keeps its speed and takes 32-byte
// blocks; otherwise blocks are 240 bytes. A refusal other than exception 2 passes on. Lost
// answers: with LineWait::FailAtOnce the line error passes on after three speed writes; with
// LineWait::Await the line is waited for as a memory block waits.
void SwitchToDownloadSpeed(DownloadSpeedContext& c, const vortanmb32::LineSettings& saved,
                           LineWait wait);

} // namespace vortan
