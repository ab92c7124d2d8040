#include "bootstrap_image.h"

namespace vortan {

namespace {

struct StreamPart {
    std::uint32_t first;
    std::uint32_t size;
};
constexpr StreamPart kStreamParts[] = {{0xFA40, 32}, {0xF600, 256}, {0xE200, 1536}};

} // namespace

void BootstrapImage::Add(std::uint64_t address, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        if (address >= kBootstrapFirst && address <= kBootstrapLast) {
            bytes_[address - kBootstrapFirst] = byte;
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
