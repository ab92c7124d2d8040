// What the link server would refuse of a system code download without writing to the drive,
// found before the operator is asked: the server's own whole-file check of the file and its
// check of the header's product against the drive type, with the server's own words.
#pragma once

#include <QString>
#include <cstdint>

namespace frontend {

// The status the download would end with when it refuses the file before any write:
// "Error sending system code - Invalid hex file - line 12: checksum 3A, expected 5F", or
// "... - Wrong Drive Type" for a header naming another drive type's product than that of
// driveId (the identity register the last poll read; 0 when no drive answered, which skips
// that check). Empty when the server would go on, and for a name no file has here: the server
// looks for it itself, and says what it finds.
QString SystemCodeRefusal(const QString& fileName, std::int32_t driveId);

} // namespace frontend
