#include "download_image.h"

namespace vortan {

void DownloadImage::Add(std::uint64_t address, std::span<const std::uint8_t> bytes) {
    if (bytes_.empty()) {
        bytes_.assign(kFlashSize, 0xFF);
        taken_.assign(kFlashSize, false);
    }
    for (const std::uint8_t byte : bytes) {
        if (address >= kFlashSize)
            return;
        if (!taken_[address]) {
            taken_[address] = true;
            ++written_;
        }
        bytes_[address++] = byte;
    }
}

std::vector<DownloadImage::Run> DownloadImage::Runs() const {
    std::vector<Run> runs;
    for (std::uint32_t at = 0; at < taken_.size(); ++at) {
        if (!taken_[at])
            continue;
        if (runs.empty() || runs.back().address + runs.back().bytes.size() != at)
            runs.push_back({at, {}});
        runs.back().bytes.push_back(bytes_[at]);
    }
    return runs;
}

} // namespace vortan
