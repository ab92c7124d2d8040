// Intel HEX records of the system code files: the lenient reader the download and the
// bootstrap loader share, the end record test and the record writer of the read-back.
// Plain C++, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vortan {

inline constexpr std::string_view kEndRecordUpper = ":00000001FF";
inline constexpr std::string_view kEndRecordLower = ":00000001ff";

enum class HexRecordKind {
    Data,    // type 0: bytes at the address base plus the offset
    Base,    // types 2, 3 and 4: a new address base for the data records after it
    Ignored, // end of file (1), start address (5) and every other type
};

struct HexRecord {
    HexRecordKind kind = HexRecordKind::Ignored;
    std::uint16_t offset = 0;       // Data
    std::vector<std::uint8_t> data; // Data: as many bytes as the count field says
    std::uint32_t base = 0;         // Base
    // The digits up to the checksum are all there and sum to 0. Files in the field may
    // carry wrong checksums and still be good, so a mismatch is reported, not refused.
    bool checksumMatches = false;
};

// The record on one line (without its line end), or nothing when the line is not a record:
// it must start with ':' and be at least 11 characters long. Reading is lenient, as drive
// files have always been read: the type is read as a decimal number, every other field as
// hexadecimal digits in either case; a field cut short by the end of the line is read from
// the digits that are there, one with none left reads 0, and the length of the line is not
// checked against the count. Type 2 sets the base to 16 times its four data digits, types 3
// and 4 to 65536 times them.
std::optional<HexRecord> ReadHexRecord(std::string_view line);

// Whether the text holds an end record, written in upper or in lower case. Only those two
// spellings count; where the record stands does not matter.
bool HasEndRecord(std::string_view text);

// One record line in lower case: count, the low 16 bits of the address, the type, the data
// and the checksum. Empty for a type outside 0 to 4, for more than 255 data bytes, and for a
// record of 32 bytes that are all 0xFF (blank flash is not written out).
std::string FormatHexRecord(int type, std::uint32_t address, std::span<const std::uint8_t> data);

} // namespace vortan
