/*
 * Pins down both directions of the Intel HEX record code: ReadHexRecord turns a line into a record
 * or a fault text, RecordBase derives the address base a record sets, and FormatHexRecord writes a
 * line or returns an empty string. Two tables fix the accepted forms, the fault wording and the
 * written form. The last test feeds the writer's output to the reader for data lengths from 0 to
 * 255.
 */
#include "hex_record.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <span>
#include <string>
#include <vector>

using vortan::FormatHexRecord;
using vortan::ReadHexRecord;
using vortan::RecordBase;

namespace {

using Bytes = std::vector<std::uint8_t>;

// What an accepted line must yield. The base stays empty for records that set none, such as data
// and end-of-file records.
struct Expected {
    std::uint8_t type;
    std::uint16_t offset;
    Bytes data;
    std::optional<std::uint32_t> base;
};

// A record is taken only whole; the reason names what is wrong, as the operator reads it.
TEST(ReadHexRecord, TakesOnlyWholeRecords) {
    const Bytes sixteen{0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01,
                        0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01};
    // A line has 11 characters plus two per data byte, so a count of 04 calls for 19. Its bytes
    // add up to 0 modulo 256: 01+FF+FF+00+AB+56 is 0x300. Digits are checked before the length, so
    // trailing text is reported by the position of its first bad character, counted from 1 at the
    // colon. Type 02 multiplies its value by 16 and type 04 shifts it by 16 bits, so 0x1000 and
    // 0x0001 both give base 0x10000.
    const struct {
        std::string line;
        std::optional<Expected> expected;
        std::string fault;
    } cases[] = {
        {":10010000214601360121470136007EFE09D2190140", Expected{0, 0x0100, sixteen, {}}, ""},
        {":10010000214601360121470136007efe09d2190140", Expected{0, 0x0100, sixteen, {}}, ""},
        {":01FFFF00AB56", Expected{0, 0xFFFF, {0xAB}, {}}, ""},
        {":0000000000", Expected{0, 0, {}, {}}, ""},
        {":020000021000EC", Expected{2, 0, {0x10, 0x00}, 0x10000}, ""},
        {":020000040001F9", Expected{4, 0, {0x00, 0x01}, 0x10000}, ""},
        {":020000040001f9", Expected{4, 0, {0x00, 0x01}, 0x10000}, ""},
        {":02000004FFFFFC", Expected{4, 0, {0xFF, 0xFF}, 0xFFFF0000}, ""},
        // Type 03 sets the base from its first two bytes, as drive files have always been read.
        {":0400000312345678E5", Expected{3, 0, {0x12, 0x34, 0x56, 0x78}, 0x12340000}, ""},
        {":00000001FF", Expected{1, 0, {}, {}}, ""},
        {":00000001ff", Expected{1, 0, {}, {}}, ""},
        {":0400000500000000F7", Expected{5, 0, {0, 0, 0, 0}, {}}, ""},
        {":10010000214601360121470136007EFE09D2190141", {}, "checksum 41, expected 40"},
        {":04001000AB1", {}, "length 12, expected 19"},
        {":0300100011FE", {}, "length 13, expected 17"},
        {":10010000214601360121470136007EFE09D21901400", {}, "length 44, expected 43"},
        {":02000004AB", {}, "length 11, expected 15"},
        {":0000000", {}, "length 8, expected 11"},
        {":", {}, "length 1, too short for a record"},
        {":short", {}, "not a hexadecimal digit at position 2"},
        {":00000001FF trailing text", {}, "not a hexadecimal digit at position 12"},
        {":0100000G1", {}, "not a hexadecimal digit at position 9"},
        {":0100000A55A0", {}, "unknown record type 0A"},
        {":00000010F0", {}, "unknown record type 10"},
        {":0100000400FB", {}, "type 04 needs 2 data bytes, has 1"},
        {":0100000100FE", {}, "type 01 needs 0 data bytes, has 1"},
        {":020000031234B5", {}, "type 03 needs 4 data bytes, has 2"},
        {";2.1,1.3,3.0 Prime Software V2.1", {}, "not a record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto read = ReadHexRecord(c.line);
        EXPECT_EQ(read.fault, c.fault);
        // Has to be an ASSERT: the lines below dereference both optionals, and the check after it
        // looks at one of them.
        ASSERT_EQ(read.record.has_value(), c.expected.has_value());
        if (!read.record)
            continue;
        EXPECT_EQ(read.record->type, c.expected->type);
        EXPECT_EQ(read.record->offset, c.expected->offset);
        EXPECT_EQ(read.record->data, c.expected->data);
        EXPECT_EQ(RecordBase(*read.record), c.expected->base);
    }
}

TEST(FormatHexRecord, WritesLowerCaseRecords) {
    const Bytes blank(32, 0xFF);
    // One byte other than 0xFF is enough for a full 32-byte record to be written.
    Bytes almostBlank(32, 0xFF);
    almostBlank[31] = 0xFE;
    // An empty result has two meanings: a data record of 32 bytes all 0xFF is left out, and a
    // record that cannot be formed is refused, such as type -1 or 256 bytes, a count too big for
    // its one-byte field. Sixteen bytes of 0xFF are still written. Address 0x30100 appears as
    // offset 0100, so the upper half has to come from a separate base record.
    const struct {
        int type;
        std::uint32_t address;
        Bytes data;
        std::string expected;
    } cases[] = {
        {4, 0, {0x00, 0x01}, ":020000040001f9"},
        {1, 0, {}, ":00000001ff"},
        {0,
         0x30100,
         {0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01, 0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19,
          0x01},
         ":10010000214601360121470136007efe09d2190140"},
        {0, 0xFFFF, {0xAB}, ":01ffff00ab56"},
        {2, 0, {0x10, 0x00}, ":020000021000ec"},
        {0, 0, blank, ""},
        {0, 0, almostBlank, std::string(":20000000").append(62, 'f').append("fe01")},
        {0, 0, Bytes(16, 0xFF), std::string(":10000000").append(32, 'f').append("00")},
        {5, 0, {}, ""},
        {-1, 0, {}, ""},
        {0, 0, Bytes(256, 0x00), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatHexRecord(c.type, c.address, c.data), c.expected)
            << "type " << c.type << ", " << c.data.size() << " bytes";
}

TEST(FormatHexRecord, ReadsBackWhatItWrote) {
    Bytes data;
    // The byte is appended after the checks, so round n carries n bytes, starting with an empty
    // record. The first byte is 11, which keeps the 32-byte round from counting as blank and
    // coming back empty.
    for (int n = 0; n <= 255; ++n) {
        const std::string line = FormatHexRecord(0, 0x1234 + n, data);
        const auto read = ReadHexRecord(line);
        ASSERT_TRUE(read.record) << line << ": " << read.fault;
        EXPECT_EQ(read.record->offset, 0x1234 + n);
        EXPECT_EQ(read.record->data, data);
        data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
    }
    // The loop leaves 256 bytes, one too many for a record, so the first 255 are taken. Their line
    // has 11 + 2 * 255 = 521 characters.
    EXPECT_EQ(FormatHexRecord(0, 0, std::span(data).first(255)).size(), vortan::kLongestRecordLine);
}

} // namespace
