/*
 * Judges a HEX file one line at a time, keeping the state that no single line shows. Take puts a
 * line through tests in a fixed order (header, length, end record, syntax, base, address limits,
 * repeated bytes) and returns data only from a record that passed them. The base, the end mark and
 * the byte count carry over between lines, so lines must arrive in file order. Finish belongs
 * after the last line and judges the file as a whole. A broken rule leaves either method as a
 * HexFileFault.
 */
#include "hex_file_check.h"

#include "system_code_header.h"

#include <algorithm>
#include <cstdio>

namespace vortan {

namespace {

std::string Describe(std::int64_t line, const std::string& reason) {
    return line > 0 ? "line " + std::to_string(line) + ": " + reason : reason;
}

std::string AddressText(std::uint64_t address) {
    // Room for "0x", the 16 digits of a full 64-bit value and the terminator. Five digits is only
    // the minimum width, so 0x100 prints as 0x00100.
    char text[24];
    std::snprintf(text, sizeof text, "0x%05llX", static_cast<unsigned long long>(address));
    return text;
}

std::string ByteText(std::uint8_t byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// Other readers wrap a record's bytes within the segment a type 02 base opens, where this
// system writes on past it; such a record is refused. Under a linear base all read on.
constexpr std::uint64_t kSegmentSize = 0x10000;

} // namespace

HexFileFault::HexFileFault(std::int64_t line, const std::string& reason)
    : std::runtime_error(Describe(line, reason)), line_(line) {}

std::optional<HexData> HexFileCheck::Take(const HexLine& line) {
    lines_ = line.number;
    if (rules_.headerLine && line.number == 1) {
        if (!ReadSystemCodeHeader(line.text))
            throw HexFileFault(line.number, "not a header line");
        header_ = line.text;
        return std::nullopt;
    }
    if (line.overlong)
        throw HexFileFault(line.number, "record longer than " + std::to_string(kLongestRecordLine) +
                                            " characters");
    if (!line.IsRecord())
        return std::nullopt;
    // Readers stop at the end record; bytes after it would reach the drive unseen by them.
    if (ended_)
        throw HexFileFault(line.number, "record after the end record");
    HexRecordRead read = ReadHexRecord(line.text);
    if (!read.record)
        throw HexFileFault(line.number, read.fault);
    // Kept in a member because the returned span points into its data; the next record read
    // replaces it.
    record_ = std::move(*read.record);
    if (record_.type == hex_type::End) {
        ended_ = true;
        return std::nullopt;
    }
    // A new base replaces the old one, it does not add to it. After a type 04 record with value
    // 0003, offset 0x1234 means address 0x31234.
    if (const auto base = RecordBase(record_)) {
        base_ = *base;
        segmentBase_ = record_.type == hex_type::SegmentBase;
        return std::nullopt;
    }
    // An empty data record stops here, so below `end` is above `address` and end - 1 names a byte
    // of the record.
    if (record_.type != hex_type::Data || record_.data.empty())
        return std::nullopt;
    // Widened to 64 bits before adding: base 0xFFFF0000 with offset 0xFFFF and two bytes ends at
    // 0x100000001 instead of wrapping to a low address.
    const std::uint64_t address = std::uint64_t{base_} + record_.offset;
    const std::uint64_t end = address + record_.data.size();
    if (segmentBase_ && record_.offset + record_.data.size() > kSegmentSize)
        throw HexFileFault(line.number, "data at " + AddressText(address) + " to " +
                                            AddressText(end - 1) +
                                            ", past the 64 KiB segment from " + AddressText(base_));
    // The message starts at the first byte outside: 16 bytes at 0x3FFF8 under a limit of 0x40000
    // are reported from 0x40000.
    if (rules_.addressEnd != 0 && end > rules_.addressEnd)
        throw HexFileFault(line.number, "data at " +
                                            AddressText(std::max(address, rules_.addressEnd)) +
                                            ", beyond the flash (" + AddressText(0) + " to " +
                                            AddressText(rules_.addressEnd - 1) + ")");
    for (std::size_t i = 0; i < record_.data.size(); ++i)
        CheckOneValue(line.number, address + i, record_.data[i]);
    dataBytes_ += record_.data.size();
    return HexData{address, record_.data};
}

void HexFileCheck::CheckOneValue(std::int64_t line, std::uint64_t address, std::uint8_t byte) {
    const HexAddressWindow& window = rules_.oneValue;
    if (address < window.first || address >= window.end)
        return;
    // One entry per window address, allocated at the first byte inside, so a file that never
    // touches the window costs nothing.
    if (givenOn_.empty()) {
        givenOn_.assign(window.end - window.first, 0);
        given_.assign(window.end - window.first, 0);
    }
    const std::uint64_t at = address - window.first;
    // Line numbers start at 1, which leaves 0 free to mean "not given yet". A repeat of the same
    // value keeps the first line's number.
    if (givenOn_[at] == 0) {
        givenOn_[at] = line;
        given_[at] = byte;
    } else if (given_[at] != byte) {
        throw HexFileFault(line, AddressText(address) + " holds " + ByteText(given_[at]) +
                                     " from line " + std::to_string(givenOn_[at]));
    }
}

void HexFileCheck::Finish() const {
    // A wrong first line has already thrown in Take, so only a file without lines gets here.
    if (rules_.headerLine && lines_ == 0)
        throw HexFileFault(0, "no header line");
    if (rules_.endRecord && !ended_)
        throw HexFileFault(0, "no end record");
    if (rules_.data && dataBytes_ == 0)
        throw HexFileFault(0, "no data");
}

} // namespace vortan
