/*
 * Keeps one flash-sized buffer with a taken flag per address, plus the spans in arrival order.
 * Pieces follows those spans, while Runs scans the flags by address and so joins neighbours from
 * different records.
 */
#include "download_image.h"

namespace vortan {

void DownloadImage::Add(std::uint64_t address, std::span<const std::uint8_t> bytes) {
    if (bytes_.empty()) {
        bytes_.assign(kFlashSize, 0xFF);
        taken_.assign(kFlashSize, false);
    }
    bool open = false; // the last span of order_ ends at this address, from this record
    for (const std::uint8_t byte : bytes) {
        // Addresses only rise within a record, so the rest lies beyond the flash too.
        if (address >= kFlashSize)
            return;
        if (taken_[address]) {
            // A repeated address splits the record: four bytes at 0x100 with 0x102 already taken
            // give spans 0x100 size 2 and 0x103 size 1.
            open = false;
        } else {
            taken_[address] = true;
            ++written_;
            bytes_[address] = byte;
            if (open)
                ++order_.back().size;
            else
                order_.push_back({static_cast<std::uint32_t>(address), 1});
            open = true;
        }
        ++address;
    }
}

std::vector<DownloadImage::Piece> DownloadImage::Pieces() const {
    std::vector<Piece> pieces;
    pieces.reserve(order_.size());
    for (const Span& span : order_)
        pieces.push_back({span.address, std::span(bytes_).subspan(span.address, span.size)});
    return pieces;
}

std::vector<DownloadImage::Run> DownloadImage::Runs() const {
    std::vector<Run> runs;
    for (std::uint32_t at = 0; at < taken_.size(); ++at) {
        if (!taken_[at])
            continue;
        // A run at 0x100 holding 3 bytes continues only at 0x103.
        if (runs.empty() || runs.back().address + runs.back().bytes.size() != at)
            runs.push_back({at, {}});
        runs.back().bytes.push_back(bytes_[at]);
    }
    return runs;
}

} // namespace vortan
