// What a download wrote where: the last byte given for every address of the flash, so that
// the flash can be read back and compared once the drive runs the new code. Plain C++.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vortan {

class DownloadImage {
public:
    // The flash the download checks every data byte against: 0 to 0x3FFFF.
    static constexpr std::uint32_t kFlashSize = 0x40000;

    // Bytes written from address on; a later write to the same address replaces the earlier
    // one, as in the drive. Bytes beyond the flash are not kept (the file check refuses them).
    void Add(std::uint64_t address, std::span<const std::uint8_t> bytes);

    struct Run {
        std::uint32_t address = 0;
        std::vector<std::uint8_t> bytes;

        bool operator==(const Run&) const = default;
    };
    // The written addresses as runs of consecutive bytes, lowest first.
    std::vector<Run> Runs() const;
    std::uint64_t Size() const { return written_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::vector<bool> taken_;
    std::uint64_t written_ = 0;
};

} // namespace vortan
