/*
 * Plans a read-back without touching memory: a range is cut at 64 KiB borders into pieces, and
 * each piece into reads of at most 32 bytes. A piece carries its own progress start, so its steps
 * can be worked out separately.
 */
#include "hex_range.h"

#include "hex_record.h"

#include <algorithm>
#include <array>

namespace vortan {

namespace {

constexpr std::int64_t kPageSize = 0x10000;
constexpr std::uint32_t kRecordBytes = 32;

} // namespace

std::vector<HexPagePiece> SplitHexRange(std::int64_t start, std::int64_t end,
                                        std::int64_t progressStart) {
    constexpr std::int64_t kLastAddress = 0xFFFFFFFF;
    std::vector<HexPagePiece> pieces;
    if (start < 0 || start > end || end > kLastAddress)
        return pieces;
    for (std::int64_t from = start; from <= end;) {
        const std::int64_t page = from / kPageSize;
        // The range 0xFFF0 to 0x1000F gives two pieces of 16 bytes, 0xFFF0 to 0xFFFF and 0x10000
        // to 0x1000F.
        const std::int64_t to = std::min(end, (page + 1) * kPageSize - 1);
        pieces.push_back({static_cast<std::uint16_t>(page), static_cast<std::uint32_t>(from),
                          static_cast<std::uint32_t>(to), progressStart});
        progressStart += to - from + 1;
        // In 64 bits this reaches 0x100000000 after the highest address and ends the loop; 32 bits
        // would wrap to 0.
        from = to + 1;
    }
    return pieces;
}

std::string PageAddressRecord(std::uint16_t page) {
    const std::array<std::uint8_t, 2> data{static_cast<std::uint8_t>(page >> 8),
                                           static_cast<std::uint8_t>(page)};
    return FormatHexRecord(4, 0, data);
}

std::vector<HexRecordStep> HexRecordSteps(const HexPagePiece& piece) {
    std::vector<HexRecordStep> steps;
    if (piece.start > piece.end)
        return steps;
    std::int64_t progress = piece.progressStart;
    for (std::int64_t address = piece.start; address <= piece.end; address += kRecordBytes) {
        // A piece from 0 to 36 gives a count of 32, then a count of 5 that is read as 6.
        const auto count = static_cast<std::uint32_t>(
            std::min<std::int64_t>(kRecordBytes, piece.end - address + 1));
        progress += kRecordBytes;
        steps.push_back({static_cast<std::uint32_t>(address), count, count + count % 2, progress});
    }
    return steps;
}

} // namespace vortan
