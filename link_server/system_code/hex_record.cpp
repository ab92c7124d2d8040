/*
 * Turns a line of Intel HEX text into a record and a record back into a line. Reading takes two
 * passes over the same digits: a lenient one that fills the fields, and a strict one for the
 * checksum, whose result is only noted in the record. Nothing is kept between calls, so whoever
 * reads a file must carry the address base from a base record to the data records after it.
 */
#include "hex_record.h"

#include "text_helpers.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

namespace vortan {

namespace {

// The ':' and five pairs of digits (count, two for the offset, type, checksum): a record without
// data.
constexpr std::size_t kMinRecordLength = 11;
constexpr std::size_t kDataStart = 9; // first data digit, after ':', count, offset and type

// The characters of a field that the line still holds; empty when it ends before the field.
std::string_view field(std::string_view line, std::size_t first, std::size_t length) {
    // substr throws when first lies past the end, hence the test; a length that runs over is
    // simply cut.
    return first < line.size() ? line.substr(first, length) : std::string_view{};
}

// A field of up to four hexadecimal digits, unsigned. The number reader takes 4-digit
// values as signed 16-bit ones; the cast turns them back.
std::uint16_t hexField(std::string_view line, std::size_t first, std::size_t length) {
    std::string text("&H");
    text += field(line, first, length);
    const double value = ReadNumber(text);
    // FFFE is read as -2 and becomes 65534 again. The step through int32 is needed because
    // converting a negative double straight to an unsigned type is undefined.
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(value));
}

// Count, offset, type, data and checksum as strict pairs of hexadecimal digits summing to 0.
bool checksumMatches(std::string_view line, std::size_t count) {
    // Five pairs besides the data: a count of 16 makes 21 pairs, so 43 characters with the ':'.
    const std::size_t pairs = count + 5;
    if (line.size() < 1 + 2 * pairs)
        return false;
    unsigned sum = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::string_view pair = line.substr(1 + 2 * i, 2);
        unsigned byte = 0;
        const auto [end, ec] = std::from_chars(pair.data(), pair.data() + 2, byte, 16);
        // from_chars stops at the first character that is no digit, so "1G" would pass as 1
        // without the test of end.
        if (ec != std::errc{} || end != pair.data() + 2)
            return false;
        sum += byte;
    }
    return sum % 256 == 0;
}

constexpr char kLowerHex[] = "0123456789abcdef";

void appendHex(std::string& text, std::uint8_t value) {
    text.push_back(kLowerHex[value >> 4]);
    text.push_back(kLowerHex[value & 0x0F]);
}

} // namespace

std::optional<HexRecord> ReadHexRecord(std::string_view line) {
    if (line.size() < kMinRecordLength || line.front() != ':')
        return std::nullopt;
    HexRecord record;
    const std::size_t count = hexField(line, 1, 2);
    record.checksumMatches = checksumMatches(line, count);
    // No "&H" is put in front here, unlike for the other fields, so a type written "10" is ten.
    const double type = ReadNumber(field(line, 7, 2));
    if (type == 0) {
        record.kind = HexRecordKind::Data;
        record.offset = hexField(line, 3, 4);
        record.data.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            record.data[i] = static_cast<std::uint8_t>(hexField(line, kDataStart + 2 * i, 2));
    } else if (type == 2) {
        record.kind = HexRecordKind::Base;
        // Digits 1000 give base 0x10000.
        record.base = 16U * hexField(line, kDataStart, 4);
    } else if (type == 3 || type == 4) {
        record.kind = HexRecordKind::Base;
        // Digits 0003 give base 0x30000. The unsigned factor keeps 0x8000 and above from
        // overflowing an int.
        record.base = 65536U * hexField(line, kDataStart, 4);
    }
    return record;
}

bool HasEndRecord(std::string_view text) {
    return text.find(kEndRecordUpper) != std::string_view::npos ||
           text.find(kEndRecordLower) != std::string_view::npos;
}

std::string FormatHexRecord(int type, std::uint32_t address, std::span<const std::uint8_t> data) {
    constexpr std::size_t kBlankRecordSize = 32;
    if (type < 0 || type > 4 || data.size() > 255)
        return {};
    // Only a full record of 32 is left out; a shorter blank one is still written. The caller has
    // to skip the empty text.
    if (data.size() == kBlankRecordSize &&
        std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0xFF; }))
        return {};
    const auto count = static_cast<std::uint8_t>(data.size());
    // Address bits above 16 are dropped: 0x12345 is written as 2345, so a page record has to come
    // before it.
    const auto high = static_cast<std::uint8_t>(address >> 8);
    const auto low = static_cast<std::uint8_t>(address);
    const auto kind = static_cast<std::uint8_t>(type);
    unsigned sum = 0;
    std::string text(1, ':');
    text.reserve(kMinRecordLength + 2 * data.size());
    const auto put = [&](std::uint8_t byte) {
        appendHex(text, byte);
        sum += byte;
    };
    for (const std::uint8_t byte : {count, high, low, kind})
        put(byte);
    for (const std::uint8_t byte : data)
        put(byte);
    // The end record sums to 1 and gets ff. For a sum that is a multiple of 256 the result is 256,
    // which the cast turns into 00.
    appendHex(text, static_cast<std::uint8_t>(256 - sum % 256));
    return text;
}

} // namespace vortan
