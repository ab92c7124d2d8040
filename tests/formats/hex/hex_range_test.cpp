/*
 * Checks how an inclusive address range becomes the steps of a read-back. SplitHexRange cuts it at
 * 64 KiB page boundaries, HexRecordSteps cuts a piece into 32-byte records, and a running progress
 * figure is carried through both. The last test joins them with the record formatter, writes a
 * whole file and has srec_cat turn it back into memory for comparison. The printers make failed
 * comparisons readable.
 */
#include "hex_range.h"
#include "hex_record.h"
#include "srec_tool.h"
#include "temp_folder.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <vector>

namespace vortan {

// GoogleTest finds this through the argument's namespace, so it has to stay in vortan. std::hex
// sticks to the stream, hence the std::dec before the progress.
void PrintTo(const HexPagePiece& p, std::ostream* out) {
    *out << std::hex << "{page " << p.page << ", " << p.start << ".." << p.end << std::dec
         << ", progress " << p.progressStart << "}";
}

void PrintTo(const HexRecordStep& s, std::ostream* out) {
    *out << std::hex << "{" << s.address << std::dec << ", " << s.count << ", " << s.readCount
         << ", progress " << s.progress << "}";
}

} // namespace vortan

using vortan::HexPagePiece;
using vortan::HexRecordStep;
using vortan::HexRecordSteps;
using vortan::SplitHexRange;

namespace {

TEST(SplitHexRange, OnePiecePerPageTouched) {
    // Both ends are inclusive, and progressStart grows by the bytes of the pieces before:
    // 0x1FFF0..0x1FFFF is 16 bytes, so 100 becomes 116 on page 2 and 116 + 0x10000 on page 3. The
    // ends are 64-bit so that -1 and 0x100000000, one past the last 32-bit address, can be passed
    // and refused.
    const struct {
        std::int64_t start;
        std::int64_t end;
        std::int64_t progressStart;
        std::vector<HexPagePiece> expected;
    } cases[] = {
        {0, 0xDFFF, 0, {{0, 0, 0xDFFF, 0}}},
        {5, 5, 7, {{0, 5, 5, 7}}},
        {0x10000, 0x2FFFF, 0xE000, {{1, 0x10000, 0x1FFFF, 0xE000}, {2, 0x20000, 0x2FFFF, 0x1E000}}},
        {0x1FFF0,
         0x30010,
         100,
         {{1, 0x1FFF0, 0x1FFFF, 100},
          {2, 0x20000, 0x2FFFF, 116},
          {3, 0x30000, 0x30010, 116 + 0x10000}}},
        {0x3A000, 0x3FFFF, 0x2E000, {{3, 0x3A000, 0x3FFFF, 0x2E000}}},
        {0xFFFF0000, 0xFFFFFFFF, 0, {{0xFFFF, 0xFFFF0000, 0xFFFFFFFF, 0}}},
        // Empty, reversed, and a size of 0 turned into an end of -1: nothing to write.
        {6, 5, 0, {}},
        {0x20000, 0x1FFFF, 0, {}},
        {0x10000, -1, 0, {}},
        {-1, 10, 0, {}},
        {0, 0x100000000, 0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitHexRange(c.start, c.end, c.progressStart), c.expected)
            << std::hex << c.start << ".." << c.end;
}

TEST(HexRecordSteps, ThirtyTwoBytesEachAndTheOddRestReadAsWholeRegisters) {
    // 0x100..0x140 is 65 bytes: two full records and one byte, for which two are read. Progress
    // still rises by 32 for that last step, to 1096 and not 1065.
    EXPECT_EQ(HexRecordSteps({0, 0x100, 0x140, 1000}),
              (std::vector<HexRecordStep>{
                  {0x100, 32, 32, 1032}, {0x120, 32, 32, 1064}, {0x140, 1, 2, 1096}}));
    EXPECT_EQ(HexRecordSteps({0, 0x100, 0x100, 0}),
              (std::vector<HexRecordStep>{{0x100, 1, 2, 32}}));
    EXPECT_EQ(HexRecordSteps({0, 0x100, 0x11F, 0}),
              (std::vector<HexRecordStep>{{0x100, 32, 32, 32}}));
}

TEST(HexRecordSteps, TopOfPageThreeIsOnePageAnd768Records) {
    const auto pieces = SplitHexRange(0x40000 - 0x6000, 0x3FFFF, 0);
    ASSERT_EQ(pieces.size(), 1U);
    EXPECT_EQ(vortan::PageAddressRecord(pieces[0].page), ":020000040003f7");
    const auto steps = HexRecordSteps(pieces[0]);
    ASSERT_EQ(steps.size(), 768U);
    EXPECT_EQ(steps.back().address, 0x3FFE0U);
    EXPECT_EQ(steps.back().count, 32U);
    EXPECT_EQ(steps.back().progress, 0x6000);
    EXPECT_EQ(vortan::PageAddressRecord(1), ":020000040001f9");
}

// A read-back written the way the retrieval writes it (page records, 32-byte records, blank
// ones left out, an odd end read as whole registers) reads back through srec_cat as the
// drive's memory, blank flash where no record stands. srec_cat passes over the header line
// and fails on any checksum it finds wrong.
TEST(HexRecordSteps, ReadBackFileReadsAsTheMemoryInSrecord) {
    constexpr std::uint32_t kStart = 0x1FF00;
    constexpr std::uint32_t kEnd = 0x20040; // 0x141 bytes, odd
    // One byte more than the range holds, because the odd end at 0x20040 is read as two bytes:
    // offset 0x140 plus 2 is 0x142, the size of this vector. Without it the last subspan below
    // would run past the end.
    std::vector<std::uint8_t> memory(kEnd - kStart + 2);
    for (std::size_t i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::fill_n(memory.begin() + 32, 32, 0xFF);      // a blank record, left out
    std::fill_n(memory.begin() + 64, 31, 0xFF);      // all but one byte blank, written
    std::fill_n(memory.begin() + 0x100, 0x20, 0xFF); // blank start of page 2, left out

    std::string file = ";2.1,1.3,3.0 Prime Software V2.1 5 Mar 2024\r\n";
    int dataRecords = 0;
    for (const auto& piece : SplitHexRange(kStart, kEnd, 0)) {
        file += vortan::PageAddressRecord(piece.page) + "\r\n";
        for (const auto& step : HexRecordSteps(piece)) {
            const auto bytes = std::span(memory).subspan(step.address - kStart, step.readCount);
            // The full address goes in, but a record holds just its low 16 bits; the page record
            // written before the steps supplies the rest.
            const std::string record = vortan::FormatHexRecord(0, step.address, bytes);
            if (!record.empty()) {
                file += record + "\r\n";
                ++dataRecords;
            }
        }
    }
    file += vortan::FormatHexRecord(1, 0, {}) + "\r\n";
    // Page 1 gives 256 bytes in 8 records, page 2 gives 65 bytes in 3, and two of these are blank.
    EXPECT_EQ(dataRecords, 8 + 3 - 2);

    TempFolder folder;
    const auto hex = folder.path() / "7710QF21.HEX";
    const auto binary = folder.path() / "memory.bin";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // srec_cat opens it.
    std::ofstream(hex, std::ios::binary) << file;
    // The end of the -fill range is exclusive. The negative offset moves the image to address 0,
    // so that byte 0 of the output is the byte at kStart. kStart is widened before the minus
    // because negating an unsigned 32-bit value would wrap.
    const auto status =
        runSrecCat({hex.string(), "-intel", "-fill", "0xFF", std::to_string(kStart),
                    std::to_string(kStart + memory.size()), "-offset",
                    std::to_string(-std::int64_t{kStart}), "-o", binary.string(), "-binary"});
    if (!status)
        GTEST_SKIP() << "srec_cat is not installed";
    ASSERT_EQ(*status, 0);
    const std::string read = fileContents(binary);
    ASSERT_EQ(read.size(), memory.size());
    for (std::size_t i = 0; i < memory.size(); ++i)
        ASSERT_EQ(static_cast<std::uint8_t>(read[i]), memory[i]) << std::hex << kStart + i;
}

} // namespace
