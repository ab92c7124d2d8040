/*
 * Collects record bytes in a fixed array indexed from the first image address, then copies the
 * listed parts out as one stream. Addresses never added come out as zero.
 */
#include "bootstrap_image.h"

namespace vortan {

void BootstrapImage::Add(std::uint64_t address, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        if (address >= drive::kBootstrapFirst && address <= drive::kBootstrapLast) {
            bytes_[address - drive::kBootstrapFirst] = byte;
            ++taken_;
        }
        // Advances for dropped bytes too, so a record starting below the image still places its
        // later bytes correctly.
        ++address;
    }
}

std::vector<std::uint8_t> BootstrapImage::Stream() const {
    std::vector<std::uint8_t> stream;
    stream.reserve(drive::kBootstrapStreamSize);
    for (const drive::BootstrapPart& part : drive::kBootstrapParts) {
        const auto from = bytes_.begin() + (part.first - drive::kBootstrapFirst);
        stream.insert(stream.end(), from, from + static_cast<std::ptrdiff_t>(part.size));
    }
    return stream;
}

} // namespace vortan
