// The drive's memory: a 24-bit address space, erased to 0xFF, allocated page by page as
// it is written so that a mostly blank 16 MiB costs next to nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace drivesim {

class SparseMemory {
public:
    static constexpr std::uint32_t kSize = 1U << 24;
    static constexpr std::uint32_t kAddressMask = kSize - 1;
    static constexpr std::uint8_t kErased = 0xFF;

    std::uint8_t read(std::uint32_t address) const;
    void write(std::uint32_t address, std::uint8_t value);
    // Ranges wrap at the end of the address space, as the drive's pointer does.
    void read(std::uint32_t address, std::span<std::uint8_t> out) const;
    void write(std::uint32_t address, std::span<const std::uint8_t> data);
    // Sets every byte from first to last (inclusive) back to the erased value.
    void erase(std::uint32_t first, std::uint32_t last);
    void clear() { pages_.clear(); }

    std::size_t pagesInUse() const { return pages_.size(); }

    // Text dump, one line per 32 bytes that are not all erased: "AAAAAA: HEX...", after a
    // header line; a blank memory is the header alone. The file is replaced in one step and
    // a symbolic link under its name is replaced, never written through. Returns an error
    // text, empty on success.
    std::string save(const std::string& path) const;
    // Reads such a dump. On any error *this is left unchanged and the error text (with
    // the line number) is returned; empty on success.
    std::string load(const std::string& path);

private:
    static constexpr std::uint32_t kPageSize = 4096;
    using Page = std::array<std::uint8_t, kPageSize>;
    std::map<std::uint32_t, Page> pages_; // key: page number
};

} // namespace drivesim
