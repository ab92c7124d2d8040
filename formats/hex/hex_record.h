// Intel HEX records of the system code files: the strict reader of one record line, the
// address bases it sets, and the record writer of the read-back. Plain C++, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vortan {

// ':' and the digits of count, address, type, 255 data bytes and checksum.
inline constexpr std::size_t kLongestRecordLine = 1 + 2 * (1 + 2 + 1 + 255 + 1);

namespace hex_type {
inline constexpr std::uint8_t Data = 0;
inline constexpr std::uint8_t End = 1;
inline constexpr std::uint8_t SegmentBase = 2; // base = 16 x value
inline constexpr std::uint8_t StartSegment = 3;
inline constexpr std::uint8_t LinearBase = 4;
inline constexpr std::uint8_t StartLinear = 5;
} // namespace hex_type

struct HexRecord {
    std::uint8_t type = 0;
    std::uint16_t offset = 0;       // the address field
    std::vector<std::uint8_t> data; // as many bytes as the count field says
};

// A record line read, or why it is none.
struct HexRecordRead {
    std::optional<HexRecord> record;
    std::string fault; // empty when `record` holds the record
};

// The record on a line that starts with ':' (without its line end). The line must be whole:
// hexadecimal digits only (either case), exactly 11 + 2 x count characters, a checksum that
// makes the bytes sum to 0, a type of 00 to 05, and the data an end record (none) or a base
// record (two bytes; four for type 03) has. Nothing less is taken: a record cut short, with a
// wrong checksum or of an unknown type would put bytes nobody meant into the flash.
HexRecordRead ReadHexRecord(std::string_view line);

// The address base a record sets for the data records after it, as drive files have always
// been read: type 02 sets 16 times its first two bytes, types 03 and 04 65536 times them.
// Nothing for the other types.
std::optional<std::uint32_t> RecordBase(const HexRecord& record);

// One record line in lower case: count, the low 16 bits of the address, the type, the data
// and the checksum. Empty for a type outside 0 to 4, for more than 255 data bytes, and for a
// record of 32 bytes that are all 0xFF (blank flash is not written out).
std::string FormatHexRecord(int type, std::uint32_t address, std::span<const std::uint8_t> data);

} // namespace vortan
