/*
 * Translates between the text of a record line and its fields. ReadHexRecord runs its tests so
 * that each makes the next step possible: digits before the count is decoded, length before the
 * bytes are unpacked, checksum before the type is looked at. The first test that fails supplies
 * the fault text. FormatHexRecord goes the other way and answers with an empty string when there
 * is no line to write.
 */
#include "hex_record.h"

#include "number_reader.h"

#include <algorithm>

namespace vortan {

namespace {

constexpr std::size_t kMinRecordLength = 11; // ':', count, address, type, checksum

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Written records use the lower case default, fault texts the upper case digits.
void appendHex(std::string& text, std::uint8_t value, const char* digits = kLowerHex) {
    text.push_back(digits[value >> 4]);
    text.push_back(digits[value & 0x0F]);
}

std::string upperHex(std::uint8_t value) {
    std::string text;
    appendHex(text, value, kUpperHex);
    return text;
}

HexRecordRead fault(std::string text) {
    return {std::nullopt, std::move(text)};
}

// The data a record of this type must carry; nothing when any count will do.
std::optional<std::size_t> RequiredCount(std::uint8_t type) {
    switch (type) {
    case hex_type::End:
        return 0;
    case hex_type::SegmentBase:
    case hex_type::LinearBase:
        return 2;
    case hex_type::StartSegment:
        return 4;
    default:
        return std::nullopt;
    }
}

} // namespace

HexRecordRead ReadHexRecord(std::string_view line) {
    if (line.empty() || line.front() != ':')
        return fault("not a record");
    // Positions in the message count from 1 with the colon as the first, hence i + 1.
    for (std::size_t i = 1; i < line.size(); ++i)
        if (HexDigitValue(line[i]) < 0)
            return fault("not a hexadecimal digit at position " + std::to_string(i + 1));
    // The count digits at indexes 1 and 2 must exist before they are read.
    if (line.size() < 3)
        return fault("length " + std::to_string(line.size()) + ", too short for a record");
    const auto count =
        static_cast<std::size_t>(HexDigitValue(line[1]) << 4 | HexDigitValue(line[2]));
    // A count of 02 calls for 11 + 4 = 15 characters, as in ":020000040003F7".
    if (const std::size_t expected = kMinRecordLength + 2 * count; line.size() != expected)
        return fault("length " + std::to_string(line.size()) + ", expected " +
                     std::to_string(expected));
    // The length is now known to be odd and at least 11, so the digits pair up evenly and there
    // are five bytes or more, which the fixed indexes below rely on.
    std::vector<std::uint8_t> bytes((line.size() - 1) / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(HexDigitValue(line[1 + 2 * i]) << 4 |
                                             HexDigitValue(line[2 + 2 * i]));
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        sum += bytes[i];
    // The bytes 02 00 00 04 00 03 sum to 9, so F7 is expected. When the sum is a multiple of 256
    // the result is 256, which the cast turns into 00.
    const auto expectedChecksum = static_cast<std::uint8_t>(256 - sum % 256);
    if (bytes.back() != expectedChecksum)
        return fault("checksum " + upperHex(bytes.back()) + ", expected " +
                     upperHex(expectedChecksum));
    HexRecord record;
    record.type = bytes[3];
    // The known types run from 0 to 5 without a gap, so one comparison is enough.
    if (record.type > hex_type::StartLinear)
        return fault("unknown record type " + upperHex(record.type));
    if (const auto required = RequiredCount(record.type); required && count != *required)
        return fault("type " + upperHex(record.type) + " needs " + std::to_string(*required) +
                     " data bytes, has " + std::to_string(count));
    record.offset = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
    // Leaves out the count, the two address bytes and the type in front, and the checksum behind.
    record.data.assign(bytes.begin() + 4, bytes.end() - 1);
    return {std::move(record), {}};
}

std::optional<std::uint32_t> RecordBase(const HexRecord& record) {
    // Covers records without a two-byte value, such as an end record, before the bytes are
    // indexed.
    if (record.data.size() < 2)
        return std::nullopt;
    const std::uint32_t value = record.data[0] << 8 | record.data[1];
    switch (record.type) {
    case hex_type::SegmentBase:
        // Value 0x1000 gives base 0x10000 here, while 0x0003 in a linear base gives 0x30000.
        return 16 * value;
    case hex_type::StartSegment:
    case hex_type::LinearBase:
        return 65536 * value;
    default:
        return std::nullopt;
    }
}

std::string FormatHexRecord(int type, std::uint32_t address, std::span<const std::uint8_t> data) {
    constexpr std::size_t kBlankRecordSize = 32;
    if (type < 0 || type > 4 || data.size() > 255)
        return {};
    // Only a full 32-byte record is skipped as blank; a shorter one of 0xFF bytes is still
    // written. Callers have to take the empty string as no line.
    if (data.size() == kBlankRecordSize &&
        std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0xFF; }))
        return {};
    const auto count = static_cast<std::uint8_t>(data.size());
    // Address bits 16 and up are dropped here, so a base record must have set them beforehand.
    const auto high = static_cast<std::uint8_t>(address >> 8);
    const auto low = static_cast<std::uint8_t>(address);
    const auto kind = static_cast<std::uint8_t>(type);
    unsigned sum = 0;
    std::string text(1, ':');
    text.reserve(kMinRecordLength + 2 * data.size());
    // Writing and summing in one step keeps the checksum in line with the bytes written. The
    // checksum itself goes through appendHex and is not summed.
    const auto put = [&](std::uint8_t byte) {
        appendHex(text, byte);
        sum += byte;
    };
    for (const std::uint8_t byte : {count, high, low, kind})
        put(byte);
    for (const std::uint8_t byte : data)
        put(byte);
    appendHex(text, static_cast<std::uint8_t>(256 - sum % 256));
    return text;
}

} // namespace vortan
