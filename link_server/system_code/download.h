// Replacing a drive's firmware with the contents of a system code file: checks of the file and
// the drive, the flash erase, then every data record through the memory window, at the fastest
// line speed. When no firmware answers, the bootstrap loader is woken first.
#pragma once

#include "drive_map.h"
#include "system_code_context.h"

#include <cstdint>
#include <string>

namespace vortan {

// 0 when the code was sent, -1 when it failed. Run for a client's request (mode
// SendSystemCode) it shows its own outcome; as a step of another operation it raises the
// failure again, after the same clean-up.
std::int16_t DownloadSystemCode(SystemCodeContext& context, const std::string& file);

// The range of system code versions the drive accepts (40142, 40143); a drive that does not
// know them accepts 1.0 to 3.2 on hardware 1.3 to 3.0, nothing otherwise.
std::int32_t LowestAcceptedVersion(RegisterAccess& registers, std::int32_t hardwareVersion);
std::int32_t HighestAcceptedVersion(RegisterAccess& registers, std::int32_t hardwareVersion);

// Has the running firmware erase its flash; returns once the drive reports the erase complete.
// Its first write is refused by a drive that is not OFF (nothing erased then).
void EraseFlash(SystemCodeContext& context);

// Repeats the erase command until the drive answers that the erase is complete, for at most the
// line's eraseSeconds; raises the erase-not-confirmed error when the drive kept accepting the
// command, and any refusal but busy. Once the flash is touched the line is waited for: the port
// gone, or no answer for the whole limit, starts the protocol again from its first write once
// the line is back (where an exception 2 to that write means the erase has completed).
void WaitForEraseComplete(SystemCodeContext& context);

enum class EraseStart { CheckDriveOff, Started };
void RunErase(SystemCodeContext& context, EraseStart how);

// From here until the end of the download the drive may hold no whole code: the operator is
// told so when it stops, and the record of the download is kept until it completes.
void BeginFlashReplacement(SystemCodeContext& context, const DriveBeforeErase& drive,
                           const std::string& file);

// The error as an operation that stopped with the flash half written reports it: with the
// note that the drive's code is incomplete.
ServerError WithIncompleteNote(const SystemCodeContext& context, const ServerError& error);

} // namespace vortan
