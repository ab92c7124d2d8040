/*
 * Collects hex-file data bytes that fall inside the loader's address window, then joins three
 * ranges of that window into the stream sent to the drive.
 */
#include "bootstrap_image.h"

#include "hex_record.h"

namespace vortan {

namespace {

struct StreamPart {
    std::uint32_t first;
    std::uint32_t size;
};
// In sending order, not address order: 32 + 256 + 1536 = 1824 bytes. Each range must lie within
// the window, since Stream() does not check.
constexpr StreamPart kStreamParts[] = {{0xFA40, 32}, {0xF600, 256}, {0xE200, 1536}};

} // namespace

void BootstrapImage::AddLine(std::string_view line) {
    const auto record = ReadHexRecord(line);
    if (!record)
        return;
    if (record->kind == HexRecordKind::Base) {
        // Holds for every data record after it, until the next base record.
        base_ = record->base;
        return;
    }
    if (record->kind != HexRecordKind::Data)
        return;
    // 64-bit, so that a base near the top of the address space cannot wrap into the image.
    std::uint64_t address = std::uint64_t{base_} + record->offset;
    for (const std::uint8_t byte : record->data) {
        if (address >= kBootstrapFirst && address <= kBootstrapLast) {
            bytes_[address - kBootstrapFirst] = byte;
            // Counts writes, so an address given twice counts twice; zero means nothing fell in
            // the window.
            ++taken_;
        }
        ++address;
    }
}

std::vector<std::uint8_t> BootstrapImage::Stream() const {
    std::vector<std::uint8_t> stream;
    stream.reserve(kBootstrapStreamSize);
    for (const StreamPart& part : kStreamParts) {
        const auto from = bytes_.begin() + (part.first - kBootstrapFirst);
        stream.insert(stream.end(), from, from + part.size);
    }
    return stream;
}

} // namespace vortan
