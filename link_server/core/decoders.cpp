/*
 * Turns the data bytes of a reply into numbers. DecodeRegisterValues() picks a layout by register
 * number and calls the small decoders with 1-based byte positions; these differ in width and byte
 * order. What a short reply does depends on the path: decoders that ask hasBytes() first give 0,
 * while bytes fetched straight through byteAt() throw.
 */
#include "decoders.h"

#include "drive_map.h"
#include "link_error.h"

#include <cmath>

namespace vortan {

namespace {

// Data byte i (1-based); a missing byte is the platform's subscript error.
std::uint8_t byteAt(std::span<const std::uint8_t> b, int i) {
    if (i < 1 || static_cast<std::size_t>(i) > b.size())
        throw platform::error(platform::Subscript);
    return b[static_cast<std::size_t>(i - 1)];
}

// True when bytes i..i+count-1 are all there; throws for a position below 1.
bool hasBytes(std::span<const std::uint8_t> b, int i, int count) {
    if (i < 1)
        throw platform::error(platform::Subscript);
    return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(count) <= b.size();
}

// Takes the bytes most significant first. For 41 20 00 00 hex the exponent is 130 and the fraction
// 200000 hex, a quarter, so the value is 1.25 * 2^3 = 10.
double singleOf(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
    // The formula always adds the leading 1, so four zero bytes would come out as 2^-127 instead
    // of 0.
    if ((b0 | b1 | b2 | b3) == 0)
        return 0.0;
    const int sign = b0 >> 7;
    // The lowest exponent bit is the top bit of the second byte.
    const int exponent = ((b0 & 0x7F) << 1) | (b1 >> 7);
    const std::uint32_t fraction =
        (static_cast<std::uint32_t>(b1 & 0x7F) << 16) | (static_cast<std::uint32_t>(b2) << 8) | b3;
    const double value = std::ldexp(1.0 + std::ldexp(fraction, -23), exponent - 127);
    return sign ? -value : value;
}

} // namespace

double WordBE(std::span<const std::uint8_t> b, int i) {
    if (!hasBytes(b, i, 2))
        return 0.0;
    // Bytes 01 02 hex give 258 here and 513 in WordLE().
    return byteAt(b, i) * 256.0 + byteAt(b, i + 1);
}

double WordLE(std::span<const std::uint8_t> b, int i) {
    if (!hasBytes(b, i, 2))
        return 0.0;
    return byteAt(b, i + 1) * 256.0 + byteAt(b, i);
}

double LongLE(std::span<const std::uint8_t> b, int i) {
    if (!hasBytes(b, i, 4))
        return 0.0;
    return byteAt(b, i) + byteAt(b, i + 1) * 256.0 + byteAt(b, i + 2) * 65536.0 +
           byteAt(b, i + 3) * 16777216.0;
}

double SingleBE(std::span<const std::uint8_t> b, int i) {
    if (!hasBytes(b, i, 4))
        return 0.0;
    return singleOf(byteAt(b, i), byteAt(b, i + 1), byteAt(b, i + 2), byteAt(b, i + 3));
}

double SingleLE(std::span<const std::uint8_t> b, int i) {
    return singleOf(byteAt(b, i + 3), byteAt(b, i + 2), byteAt(b, i + 1), byteAt(b, i));
}

std::vector<RegisterValue> DecodeRegisterValues(std::int32_t reg, std::int32_t count,
                                                std::span<const std::uint8_t> data) {
    std::vector<RegisterValue> values;
    // Value i sits in data bytes 2i-1 and 2i. Words past the end decode as 0, so a short reply
    // still yields count values.
    const auto words = [&](double (*decode)(std::span<const std::uint8_t>, int)) {
        for (int i = 1; i <= count; ++i)
            values.emplace_back(decode(data, 2 * i - 1));
    };
    switch (reg) {
    case drive::kMemoryWindowRegister:
        words(WordLE);
        break;
    case drive::kVariableCountRegister:
        values = {WordBE(data, 1), WordBE(data, 5)};
        break;
    case drive::kDownloadEndRegister: {
        // The two flags come from the low bits of byte 15. Fewer than 20 bytes throw, since the
        // last SingleLE() needs bytes 17 to 20.
        const std::uint8_t flags = byteAt(data, 15);
        values = {SingleLE(data, 1),   SingleLE(data, 5),   SingleLE(data, 9), WordLE(data, 13),
                  (flags & 0x01) != 0, (flags & 0x02) != 0, byteAt(data, 16),  SingleLE(data, 17)};
        break;
    }
    case drive::kWordRecordRegister:
    case drive::kBlockCountRegister:
        values = {WordBE(data, 1)};
        break;
    case drive::kVariableNameRegister:
    case drive::kTextRecordRegister:
    case drive::kBlockNameRegister:
        // A zero-terminated byte string: the list ends before the first zero.
        for (const std::uint8_t byte : data) {
            if (byte == 0)
                break;
            // Stays a byte in the variant, where the word decoders yield a double; code that reads
            // the values must ask for the matching type.
            values.emplace_back(byte);
        }
        break;
    case drive::kByteRecordRegister:
        values = {byteAt(data, 2)};
        break;
    case drive::kFreeMemoryRegister:
        // Two four-byte numbers, in bytes 3 to 6 and 7 to 10; the first two bytes are not used.
        values = {LongLE(data, 3), LongLE(data, 7)};
        break;
    case drive::kBlockValueRegister:
        values = {LongLE(data, 1), WordLE(data, 5)};
        break;
    case drive::kHardwareRangeRegister:
        values = {byteAt(data, 1), byteAt(data, 2)};
        break;
    default:
        words(WordBE);
        break;
    }
    return values;
}

} // namespace vortan
