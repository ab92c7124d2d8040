// The drive's bootstrap loader takes a small download program as one stream of 1824 bytes,
// cut from an image of the addresses 0xE180 to 0xFA5F that is read from a HEX file. Plain C++,
// no I/O: the caller hands over the bytes of the file's data records.
#pragma once

#include "drive_map.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vortan {

class BootstrapImage {
public:
    // The bytes of one data record at their address. Bytes outside the image are dropped one
    // by one.
    void Add(std::uint64_t address, std::span<const std::uint8_t> bytes);

    // Bytes that landed in the image; none means the file gave the loader nothing to run.
    std::size_t BytesTaken() const { return taken_; }

    // The parts of the image in the order the loader takes them.
    std::vector<std::uint8_t> Stream() const;

private:
    std::array<std::uint8_t, drive::kBootstrapLast - drive::kBootstrapFirst + 1> bytes_{};
    std::size_t taken_ = 0;
};

} // namespace vortan
