/*
 * Exercises reading and writing of Intel HEX lines, mostly through tables that pair an input with
 * its exact result. Reading is lenient: a damaged line still gives a record when its start is
 * usable, and the checksum flag tells the caller about the damage. ReadHexRecord is handed one
 * line at a time, so the caller has to carry the last base forward and add it to later data
 * offsets. The last two tests close the loop, one by reading back FormatHexRecord's own output,
 * the other by rebuilding an image from files that srec_cat wrote.
 */
#include "hex_record.h"
#include "srec_tool.h"
#include "temp_folder.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using vortan::FormatHexRecord;
using vortan::HasEndRecord;
using vortan::HexRecordKind;
using vortan::ReadHexRecord;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Expected {
    HexRecordKind kind;
    std::uint16_t offset;
    Bytes data;
    // Already scaled to a byte address: type 02 shifts its value left by 4 (0x1000 gives 0x10000),
    // type 04 by 16 (0x0001 gives 0x10000). For type 03 just the upper half counts, so 0x12345678
    // gives 0x12340000. It is 0 for the other kinds.
    std::uint32_t base;
    // True when all bytes of the record, checksum included, add up to 0 modulo 256. In
    // :01FFFF00AB56 the bytes before the checksum sum to 0x2AA, and 0xAA + 0x56 = 0x100.
    bool checksumMatches;
};

TEST(ReadHexRecord, ReadsLinesLeniently) {
    const Bytes sixteen{0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01,
                        0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01};
    // Eleven characters, the length of a record without data, is the shortest line accepted, and
    // it must start with a colon. In a base record cut short, the digits present form one number:
    // AB counts as 0x00AB, hence 0xAB0000.
    const struct {
        std::string line;
        std::optional<Expected> expected;
    } cases[] = {
        {":10010000214601360121470136007EFE09D2190140",
         Expected{HexRecordKind::Data, 0x0100, sixteen, 0, true}},
        {":10010000214601360121470136007efe09d2190140",
         Expected{HexRecordKind::Data, 0x0100, sixteen, 0, true}},
        // A wrong checksum is reported, the bytes are still read.
        {":10010000214601360121470136007EFE09D2190141",
         Expected{HexRecordKind::Data, 0x0100, sixteen, 0, false}},
        {":01FFFF00AB56", Expected{HexRecordKind::Data, 0xFFFF, {0xAB}, 0, true}},
        {":0000000000", Expected{HexRecordKind::Data, 0, {}, 0, true}},
        // Cut short: the digits that are there, then zeros; no checksum to match.
        {":04001000AB1", Expected{HexRecordKind::Data, 0x0010, {0xAB, 0x01, 0, 0}, 0, false}},
        // More count than data: the checksum digits are read as data.
        {":0300100011FE", Expected{HexRecordKind::Data, 0x0010, {0x11, 0xFE, 0}, 0, false}},
        {":0100000G1", std::nullopt}, // ten characters
        {":000000000", std::nullopt},
        {"0000000000000", std::nullopt},
        {";2.1,1.3,3.0 Prime Software V2.1", std::nullopt},
        {"", std::nullopt},
        {":020000021000EC", Expected{HexRecordKind::Base, 0, {}, 0x10000, true}},
        {":020000040001F9", Expected{HexRecordKind::Base, 0, {}, 0x10000, true}},
        {":020000040001f9", Expected{HexRecordKind::Base, 0, {}, 0x10000, true}},
        {":0400000312345678E5", Expected{HexRecordKind::Base, 0, {}, 0x12340000, true}},
        {":02000004FFFFFC", Expected{HexRecordKind::Base, 0, {}, 0xFFFF0000, true}},
        {":02000004AB", Expected{HexRecordKind::Base, 0, {}, 0xAB0000, false}},
        {":00000001FF", Expected{HexRecordKind::Ignored, 0, {}, 0, true}},
        {":00000001FF trailing text", Expected{HexRecordKind::Ignored, 0, {}, 0, true}},
        {":0400000500000000F7", Expected{HexRecordKind::Ignored, 0, {}, 0, true}},
        {":00000010F0", Expected{HexRecordKind::Ignored, 0, {}, 0, true}},
        // The type is read as a decimal number, so 0A is a data record.
        {":0100000A55A0", Expected{HexRecordKind::Data, 0, {0x55}, 0, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto record = ReadHexRecord(c.line);
        // Leaves the whole test on a mismatch, so past this point either both optionals hold a
        // value or neither does.
        ASSERT_EQ(record.has_value(), c.expected.has_value());
        if (!record)
            continue;
        EXPECT_EQ(record->kind, c.expected->kind);
        EXPECT_EQ(record->offset, c.expected->offset);
        EXPECT_EQ(record->data, c.expected->data);
        EXPECT_EQ(record->base, c.expected->base);
        EXPECT_EQ(record->checksumMatches, c.expected->checksumMatches);
    }
}

// The end record must be all upper or all lower case in its hex letters; mixed case is not found.
// Records that follow it do not matter.
TEST(HasEndRecord, FindsEitherSpellingAnywhere) {
    const struct {
        std::string text;
        bool expected;
    } cases[] = {
        {":00000001FF", true},
        {":00000001ff", true},
        {";2.1,1.3,3.0\r\n:00000001FF\r\n:0100000055AA\r\n", true},
        {":00000001Ff", false},
        {":00000001fF", false},
        {":00000001F", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasEndRecord(c.text), c.expected) << c.text;
}

// An empty string means that no record is written: for an unsupported type, for more data than the
// one-byte count can hold, and for a 32-byte data block of nothing but 0xFF. Sixteen 0xFF bytes
// are still written, as is a block with a single different byte. Of the address just the low 16
// bits appear, so 0x30100 becomes 0100.
TEST(FormatHexRecord, WritesLowerCaseRecords) {
    const Bytes blank(32, 0xFF);
    Bytes almostBlank(32, 0xFF);
    almostBlank[31] = 0xFE;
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
    // The data grows by one byte after each check, so each length the count byte can express is
    // covered, from 0 to 255.
    for (int n = 0; n <= 255; ++n) {
        const std::string line = FormatHexRecord(0, 0x1234 + n, data);
        const auto record = ReadHexRecord(line);
        ASSERT_TRUE(record) << line;
        EXPECT_TRUE(record->checksumMatches) << line;
        EXPECT_EQ(record->offset, 0x1234 + n);
        EXPECT_EQ(record->data, data);
        // As 37 is odd, the 255 bytes checked all differ, so the 32-byte case cannot be a blank
        // block, for which no line would be written.
        data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
    }
}

// srec_cat writes the records (segment or linear base records as asked); our reader, with
// the address base followed as the download does, gives back every byte at its address.
TEST(ReadHexRecord, ReadsWhatSrecordWrites) {
    TempFolder folder;
    // The 700 bytes end before 0x201CC: the first 240 lie below 0x20000, the rest above, so one
    // base cannot serve them all.
    constexpr std::uint32_t kStart = 0x1FF10; // crosses a 64 KB boundary
    Bytes image(700);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 13 + 5);
    const auto binary = folder.path() / "image.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before srec_cat opens it.
    std::ofstream(binary, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));

    for (const std::string addressLength : {"3", "4"}) {
        SCOPED_TRACE("address length " + addressLength);
        // A separate name per address length keeps the second pass from reading the first pass's
        // output.
        const auto hex = folder.path() / ("image" + addressLength + ".hex");
        const auto status =
            runSrecCat({binary.string(), "-binary", "-offset", std::to_string(kStart), "-o",
                        hex.string(), "-intel", "--address-length=" + addressLength});
        if (!status)
            GTEST_SKIP() << "srec_cat is not installed";
        ASSERT_EQ(*status, 0);

        const std::string text = fileContents(hex);
        EXPECT_TRUE(HasEndRecord(text));
        std::map<std::uint32_t, std::uint8_t> memory;
        std::uint32_t base = 0;
        int baseRecords = 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // getline removes just the newline, so the carriage return of a CRLF file has to go
            // here.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const auto record = ReadHexRecord(line);
            ASSERT_TRUE(record) << line;
            EXPECT_TRUE(record->checksumMatches) << line;
            if (record->kind == HexRecordKind::Base) {
                // Stays in force for the data records that follow, until another base record
                // replaces it.
                base = record->base;
                ++baseRecords;
            }
            if (record->kind == HexRecordKind::Data)
                for (std::size_t i = 0; i < record->data.size(); ++i)
                    memory[base + record->offset + static_cast<std::uint32_t>(i)] = record->data[i];
        }
        EXPECT_GE(baseRecords, 2);
        // Must come before the loop below, because operator[] adds a zero byte for an absent
        // address and would change the size. Equal sizes also rule out stray bytes outside the
        // image once each address has matched.
        ASSERT_EQ(memory.size(), image.size());
        for (std::size_t i = 0; i < image.size(); ++i)
            ASSERT_EQ(memory[kStart + static_cast<std::uint32_t>(i)], image[i]) << i;
    }
}

} // namespace
