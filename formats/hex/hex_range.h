// How the read-back cuts a range of drive memory into HEX records: one extended linear
// address record per 64 KB page the range touches, then records of up to 32 bytes. Plain
// C++; the caller reads the memory and writes the lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vortan {

// The part of a range that lies in one 64 KB page. Progress is counted in bytes of the
// whole read-back; a piece starts where the pieces before it left off.
struct HexPagePiece {
    std::uint16_t page = 0; // address bits 16 and up
    std::uint32_t start = 0;
    std::uint32_t end = 0; // inclusive
    std::int64_t progressStart = 0;

    bool operator==(const HexPagePiece&) const = default;
};

// The pieces of the range start..end (inclusive) in address order. Nothing for an empty or
// reversed range (start above end) or one reaching outside 0..0xFFFFFFFF, which a HEX file
// cannot address. Bounds are 64-bit so that a range end computed as "size - 1" from a drive
// that reports 0 comes out reversed instead of wrapping.
std::vector<HexPagePiece> SplitHexRange(std::int64_t start, std::int64_t end,
                                        std::int64_t progressStart);

// The extended linear address record that opens a page's records.
std::string PageAddressRecord(std::uint16_t page);

// One data record of a piece: `count` bytes of the range from `address`. The memory window
// reads whole 16-bit registers, so a read for an odd count returns `readCount` = count + 1
// bytes, and the record carries them all. `progress` is the progress to report after it.
struct HexRecordStep {
    std::uint32_t address = 0;
    std::uint32_t count = 0;
    std::uint32_t readCount = 0;
    std::int64_t progress = 0;

    bool operator==(const HexRecordStep&) const = default;
};

// The records of one piece in address order, 32 bytes each but the last.
std::vector<HexRecordStep> HexRecordSteps(const HexPagePiece& piece);

} // namespace vortan
