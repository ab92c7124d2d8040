/*
 * Keeps a 24-bit address space as a map of 4096-byte pages, where a page that is absent reads as
 * erased. Single-byte read() and write() do the masking and page lookup, and the range versions
 * and load() go through them. erase() drops pages that become blank, and save() walks the map in
 * address order to write the text that load() parses.
 */
#include "memory.h"

#include "file_create.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <system_error>

namespace drivesim {

namespace {

constexpr std::string_view kHeader = "drive-sim memory 1";
constexpr std::uint32_t kLineBytes = 32;

std::optional<std::uint8_t> hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

} // namespace

std::uint8_t SparseMemory::read(std::uint32_t address) const {
    address &= kAddressMask;
    const auto it = pages_.find(address / kPageSize);
    return it == pages_.end() ? kErased : it->second[address % kPageSize];
}

void SparseMemory::write(std::uint32_t address, std::uint8_t value) {
    address &= kAddressMask;
    auto it = pages_.find(address / kPageSize);
    if (it == pages_.end()) {
        // Writing the erased value to an absent page changes nothing readable, so no page is
        // allocated for it.
        if (value == kErased)
            return;
        Page blank;
        blank.fill(kErased);
        it = pages_.emplace(address / kPageSize, blank).first;
    }
    it->second[address % kPageSize] = value;
}

void SparseMemory::read(std::uint32_t address, std::span<std::uint8_t> out) const {
    // The wrap comes from the mask in the single-byte read(): the byte after 0xFFFFFF is the one
    // at 0.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = read(address + static_cast<std::uint32_t>(i));
}

void SparseMemory::write(std::uint32_t address, std::span<const std::uint8_t> data) {
    for (std::size_t i = 0; i < data.size(); ++i)
        write(address + static_cast<std::uint32_t>(i), data[i]);
}

void SparseMemory::erase(std::uint32_t first, std::uint32_t last) {
    first &= kAddressMask;
    last &= kAddressMask;
    // Unlike the range reads and writes, an erase does not wrap: a first above last, compared
    // after masking, does nothing.
    if (first > last)
        return;
    for (auto it = pages_.lower_bound(first / kPageSize);
         it != pages_.end() && it->first <= last / kPageSize;) {
        const std::uint32_t base = it->first * kPageSize;
        // The range is clipped to this page. Erasing 0x0FF0 to 0x2003 clears offsets 0xFF0 to
        // 0xFFF of page 0, all of page 1 and offsets 0 to 3 of page 2.
        const std::uint32_t from = std::max(first, base) - base;
        const std::uint32_t to = std::min(last, base + kPageSize - 1) - base;
        std::fill(it->second.begin() + from, it->second.begin() + to + 1, kErased);
        if (std::all_of(it->second.begin(), it->second.end(),
                        [](std::uint8_t b) { return b == kErased; }))
            it = pages_.erase(it);
        else
            ++it;
    }
}

std::string SparseMemory::save(const std::string& path) const {
    std::string out(kHeader);
    out += '\n';
    // Large enough for six address digits and the terminating zero; the highest line address is
    // 0xFFFFE0.
    char text[8];
    for (const auto& [number, page] : pages_) {
        for (std::uint32_t offset = 0; offset < kPageSize; offset += kLineBytes) {
            const auto line = std::span(page).subspan(offset, kLineBytes);
            if (std::all_of(line.begin(), line.end(), [](std::uint8_t b) { return b == kErased; }))
                continue;
            std::snprintf(text, sizeof text, "%06X", number * kPageSize + offset);
            out += text;
            out += ':';
            for (std::uint8_t b : line) {
                std::snprintf(text, sizeof text, " %02X", b);
                out += text;
            }
            out += '\n';
        }
    }
    if (const std::error_code error = vortan::WriteFileAtomically(path, out))
        return "cannot save memory to " + path + ": " + error.message();
    return {};
}

std::string SparseMemory::load(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return "cannot open " + path;
    // Parsed into a separate object that replaces *this only after the last check, so an error
    // half way through leaves the old contents in place.
    SparseMemory loaded;
    std::string line;
    std::size_t number = 0;
    const auto bad = [&](std::string_view why) {
        return path + ":" + std::to_string(number) + ": " + std::string(why);
    };
    while (std::getline(in, line)) {
        ++number;
        if (number == 1) {
            if (line != kHeader)
                return bad("not a drive-sim memory file");
            continue;
        }
        if (line.empty())
            continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            return bad("missing ':'");
        std::uint32_t address = 0;
        const auto [end, ec] = std::from_chars(line.data(), line.data() + colon, address, 16);
        // Parsing must stop exactly at the colon, so an empty address or one with trailing
        // characters is refused.
        if (ec != std::errc() || end != line.data() + colon || address > kAddressMask)
            return bad("bad address");
        std::size_t i = colon + 1;
        for (;;) {
            while (i < line.size() && line[i] == ' ')
                ++i;
            if (i == line.size())
                break;
            const auto high = hexDigit(line[i]);
            const auto low = i + 1 < line.size() ? hexDigit(line[i + 1]) : std::nullopt;
            // A byte is exactly two hex digits followed by a blank or the line end, so both "A"
            // and "ABC" fail. The number of bytes on a line is not limited to 32.
            if (!high || !low || (i + 2 < line.size() && line[i + 2] != ' '))
                return bad("bad byte");
            // Without this test write() would mask the address and wrap to 0. A byte at 0xFFFFFF
            // is still accepted; one more after it on the line is not.
            if (address > kAddressMask)
                return bad("data beyond the address space");
            loaded.write(address++, static_cast<std::uint8_t>(*high << 4 | *low));
            i += 2;
        }
    }
    // getline() also stops on a read error, which must not pass for the end of the file.
    if (in.bad())
        return "cannot read " + path;
    if (number == 0)
        return bad("empty file");
    *this = std::move(loaded);
    return {};
}

} // namespace drivesim
