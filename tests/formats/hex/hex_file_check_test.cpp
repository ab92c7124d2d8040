/*
 * Tests how the text of a hex file is cut into lines and how those lines are checked as records.
 * Text goes to the splitter in chunks, each line it gives goes to the check's Take, and the
 * splitter's Finish hands over a last line without a line end. Only then may the check's own
 * Finish run, since it judges the file as a whole. A HexFileFault stops the walk at the first
 * fault, and the tables compare its text, line number included. The last test runs the same path
 * over files written by srec_cat.
 */
#include "hex_file_check.h"
#include "hex_lines.h"
#include "srec_tool.h"
#include "temp_folder.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using vortan::HexFileCheck;
using vortan::HexFileFault;
using vortan::HexFileRules;
using vortan::HexLine;
using vortan::HexLineSplitter;

namespace {

// Holds its own copy of the text, so lines can be gathered and compared after the splitter has
// moved on.
struct Line {
    std::string text; // as held
    // Counts all characters of the line without its line end, even where the text held is cut
    // short or empty.
    std::int64_t length;
    // 2 for CR LF, 1 for a lone CR or LF, 0 when the text stops without a line end.
    int endLength;

    bool operator==(const Line&) const = default;
};

// GoogleTest finds this by its name and the argument type. Cutting the text at 40 characters keeps
// messages readable.
void PrintTo(const Line& line, std::ostream* out) {
    *out << "{\"" << line.text.substr(0, 40) << "\", " << line.length << ", " << line.endLength
         << "}";
}

// The lines of a text fed to the splitter in chunks of this size; the numbers must run 1, 2, ...
std::vector<Line> split(std::string_view text, std::size_t chunkSize) {
    std::vector<Line> lines;
    HexLineSplitter splitter;
    // The line number must be one more than the lines gathered so far, which catches a line
    // skipped or counted twice.
    const auto add = [&](const HexLine& line) {
        EXPECT_EQ(line.number, static_cast<std::int64_t>(lines.size()) + 1);
        lines.push_back({std::string(line.text), line.length, line.endLength});
    };
    while (!text.empty()) {
        std::string_view chunk = text.substr(0, chunkSize);
        // The text is shortened before the inner loop because Next shortens chunk as it reads, and
        // its size would then be wrong here.
        text.remove_prefix(chunk.size());
        // One chunk can end several lines, so Next is asked until it has nothing more to give; an
        // unfinished line stays in the splitter for the next chunk.
        while (const auto line = splitter.Next(chunk))
            add(*line);
    }
    if (const auto line = splitter.Finish())
        add(*line);
    return lines;
}

// In chunks of one character a CR arrives without what follows it. The splitter cannot report the
// line yet, because an LF next would make the line end 2 long instead of 1. A CR at the very end
// of the text is settled by Finish.
TEST(HexLineSplitter, EachLineEndEndsOneLineInAnyChunks) {
    const struct {
        std::string text;
        std::vector<Line> expected;
    } cases[] = {
        {"", {}},
        {"head\r\n:00\r\n", {{"head", 4, 2}, {":00", 3, 2}}},
        {"head\n:00\n", {{"head", 4, 1}, {":00", 3, 1}}},
        {"head\r:00\r", {{"head", 4, 1}, {":00", 3, 1}}},
        {"head\r\n:00", {{"head", 4, 2}, {":00", 3, 0}}},
        // Empty lines count; CR CR LF is a lone CR and then CR LF, LF CR two lines.
        {"head\r\r\n\n\r:00", {{"head", 4, 1}, {"", 0, 2}, {"", 0, 1}, {"", 0, 1}, {":00", 3, 0}}},
        {"\r\n", {{"", 0, 2}}},
        // Lines that are no records are counted, not held, after the first.
        {"; header\r\n; comment\r\nx:00\r\n", {{"; header", 8, 2}, {"", 9, 2}, {"", 4, 2}}},
        {":00\r\n; comment", {{":00", 3, 2}, {"", 9, 0}}},
    };
    for (const auto& c : cases) {
        // The last size takes the whole text at once. Its + 1 also keeps the size above zero for
        // the empty text, as split would never get on with chunks of zero.
        for (const std::size_t chunk :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, c.text.size() + 1}) {
            SCOPED_TRACE(testing::Message()
                         << testing::PrintToString(c.text) << " in chunks of " << chunk);
            EXPECT_EQ(split(c.text, chunk), c.expected);
        }
    }
}

// A 200 MB line costs no memory: only a bounded start of it is held, and a record line is cut
// off as soon as it passes the longest record, without reading on.
TEST(HexLineSplitter, HoldsNoMoreThanTheChecksNeed) {
    const std::string huge(8 << 20, 'a');
    HexLineSplitter splitter;
    // The splitter works on views, so the strings behind them are named variables that live as
    // long as the views do.
    const std::string firstText = "; header line " + huge;
    const std::string endText = "\r\n" + huge + "\r\n";
    std::string_view first = firstText;
    // No line end has come yet, so there is no line, although the splitter has taken the text.
    EXPECT_FALSE(splitter.Next(first));
    std::string_view end = endText;
    auto line = splitter.Next(end);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text.size(), vortan::kHeaderKept);
    // The start "; header line " has 14 characters. The length counts the whole line while the
    // text is cut at kHeaderKept.
    EXPECT_EQ(line->length, static_cast<std::int64_t>(huge.size() + 14));
    line = splitter.Next(end);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->number, 2);
    EXPECT_EQ(line->text, "");
    EXPECT_EQ(line->length, static_cast<std::int64_t>(huge.size()));

    // The colon counts towards the limit, so this line is exactly as long as allowed. Its CR LF
    // does not count.
    const std::string record = ":" + std::string(vortan::kLongestRecordLine - 1, '0');
    const std::string longestText = record + "\r\n";
    std::string_view longest = longestText;
    line = splitter.Next(longest);
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->overlong);
    EXPECT_EQ(line->text, record);

    // One digit more than allowed, then 8 MiB on the same line. The line must come back at that
    // one digit, with all of the 8 MiB still unread in rest.
    const std::string tooLong = record + "0" + huge;
    std::string_view rest = tooLong;
    line = splitter.Next(rest);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->number, 4);
    EXPECT_TRUE(line->overlong);
    EXPECT_EQ(line->text.size(), vortan::kLongestRecordLine + 1);
    EXPECT_EQ(rest.size(), huge.size()) << "read on past the longest record";
    // The remainder belongs to the line already reported, so it is swallowed: neither Next nor
    // Finish may make another line of it.
    EXPECT_FALSE(splitter.Next(rest));
    EXPECT_FALSE(splitter.Finish());
}

// What the check says of a whole file: "" when it passes.
std::string fault(const std::string& text, const HexFileRules& rules) {
    HexFileCheck check(rules);
    HexLineSplitter splitter;
    std::string_view input = text;
    try {
        while (const auto line = splitter.Next(input))
            check.Take(*line);
        // Without this a file whose last record has no line end would lose that record.
        if (const auto line = splitter.Finish())
            check.Take(*line);
        // That an end record is missing can be told only after the last line, so a file is not
        // passed until Finish has returned.
        check.Finish();
    } catch (const HexFileFault& e) {
        return e.what();
    }
    return "";
}

// Every line gets a CR LF, the last one too. Cases about other line ends or a missing one build
// their text by hand.
std::string lines(std::initializer_list<std::string_view> all) {
    std::string text;
    for (const auto line : all)
        text.append(line).append("\r\n");
    return text;
}

constexpr std::string_view kHeader = ";2.1,1.0,3.0 Prime Software V2.1 15 Dec 2026";
// The checksum makes the sum of all bytes zero modulo 256: 04 + 00 + 10 + 00 + 01 + 02 + 03 + 04
// is 1E, and 100 - 1E is E2. A changed record needs a new checksum, or the test meets that fault
// instead of the one it is for.
constexpr std::string_view kData = ":0400100001020304E2"; // 4 bytes at 0x0010
constexpr std::string_view kEnd = ":00000001FF";

TEST(HexFileCheck, SystemCodeFileIsRefusedUnlessWholeUnambiguousAndInsideTheFlash) {
    // The longest record has a colon and two digits for each of 255 data bytes and 5 others: 1 + 2
    // * 260 = 521. This line has 522 characters.
    const std::string longLine = ":" + std::string(vortan::kLongestRecordLine, '0');
    // Lengths and positions count from the colon as 1, so four data bytes need 1 + 2 * (4 + 5) =
    // 19 characters. An address fault names the first byte outside: a record of 16 bytes at
    // 0x3FFF8 is reported at 0x40000. Under segment 1234 the base is 0x12340, and offset FFF8 plus
    // 15 passes FFFF, so the record is refused although 0x22338 to 0x22347 lies within the flash.
    const struct {
        const char* what;
        std::string text;
        std::string fault;
    } cases[] = {
        {"good", lines({kHeader, kData, kEnd}), ""},
        {"LF line ends, lower case, comments, empty lines and a comment after the end",
         std::string(kHeader) + "\n\n; code\n:0400100001020304e2\n:00000001ff\n\n; done\n", ""},
        {"header of exactly 12 characters", lines({";2.1,1.3,3.0", kData, kEnd}), ""},
        {"last byte at 0x3FFFF",
         lines({kHeader, ":020000040003F7", ":10FFF000000102030405060708090A0B0C0D0E0F89", kEnd}),
         ""},
        {"page 3 through a segment base", lines({kHeader, ":020000023000CC", kData, kEnd}), ""},
        {"a start address record", lines({kHeader, kData, ":0400000500000000F7", kEnd}), ""},
        {"empty file", "", "no header line"},
        {"header of 11 characters", lines({";2.1,1.3,3.", kData, kEnd}),
         "line 1: not a header line"},
        {"no header", lines({kData, kEnd}), "line 1: not a header line"},
        {"no data", lines({kHeader, kEnd}), "no data"},
        {"only empty data records", lines({kHeader, ":0000000000", kEnd}), "no data"},
        {"no end record", lines({kHeader, kData}), "no end record"},
        {"end record only inside a comment", lines({kHeader, kData, "; :00000001FF"}),
         "no end record"},
        {"end record with text after it", lines({kHeader, kData, ":00000001FF ok"}),
         "line 3: not a hexadecimal digit at position 12"},
        {"a record after the end record", lines({kHeader, kData, kEnd, "", kData}),
         "line 5: record after the end record"},
        {"data at page 5", lines({kHeader, ":020000040005F5", kData, kEnd}),
         "line 3: data at 0x50010, beyond the flash (0x00000 to 0x3FFFF)"},
        {"extended address 0x0100", lines({kHeader, "", ":020000040100F9", kData, kEnd}),
         "line 4: data at 0x1000010, beyond the flash (0x00000 to 0x3FFFF)"},
        {"a record running past 0x3FFFF inside its segment",
         lines({kHeader, ":020000023FFFBE", ":10000800000102030405060708090A0B0C0D0E0F70", kEnd}),
         "line 3: data at 0x40000, beyond the flash (0x00000 to 0x3FFFF)"},
        {"segment base beyond the flash", lines({kHeader, ":02000002F0000C", kData, kEnd}),
         "line 3: data at 0xF0010, beyond the flash (0x00000 to 0x3FFFF)"},
        {"type 03 base beyond the flash", lines({kHeader, ":0400000300040000F5", kData, kEnd}),
         "line 3: data at 0x40010, beyond the flash (0x00000 to 0x3FFFF)"},
        {"a record running past 0x3FFFF",
         lines({kHeader, ":020000040003F7", ":10FFF800000102030405060708090A0B0C0D0E0F81", kEnd}),
         "line 3: data at 0x40000, beyond the flash (0x00000 to 0x3FFFF)"},
        // Other readers wrap a record within its segment; linear bases read on past 64 KiB.
        {"a record crossing 64 KiB under a segment base",
         lines({kHeader, ":020000021234B6", ":10FFF800000102030405060708090A0B0C0D0E0F81", kEnd}),
         "line 3: data at 0x22338 to 0x22347, past the 64 KiB segment from 0x12340"},
        {"a record crossing 64 KiB under a linear base",
         lines({kHeader, ":020000040001F9", ":10FFF800000102030405060708090A0B0C0D0E0F81", kEnd}),
         ""},
        {"a record crossing 64 KiB under a type 03 base",
         lines(
             {kHeader, ":0400000300010000F8", ":10FFF800000102030405060708090A0B0C0D0E0F81", kEnd}),
         ""},
        {"a record crossing 64 KiB before any base",
         lines({kHeader, ":10FFF800000102030405060708090A0B0C0D0E0F81", kEnd}), ""},
        {"a byte given again with another value",
         lines({kHeader, kData, "; patch", ":0100120009E4", kEnd}),
         "line 4: 0x00012 holds 03 from line 2"},
        {"a byte given again with its value", lines({kHeader, kData, ":0100120003EA", kEnd}), ""},
        {"one address through a segment and a linear base, two values",
         lines({kHeader, ":020000021000EC", kData, ":020000040001F9", ":01001100FFEF", kEnd}),
         "line 5: 0x10011 holds 02 from line 3"},
        {"a garbage ':' line", lines({kHeader, ":short", kData, kEnd}),
         "line 2: not a hexadecimal digit at position 2"},
        {"header after an empty line", "\r\n" + lines({kHeader, kData, kEnd}),
         "line 1: not a header line"},
        {"checksum, lines counted physically",
         lines({kHeader, "; code", "", ":0400100001020304E3", kEnd}),
         "line 4: checksum E3, expected E2"},
        {"short record", lines({kHeader, ":0400100001020304", kEnd}),
         "line 2: length 17, expected 19"},
        {"long record", lines({kHeader, ":0400100001020304E2E2", kEnd}),
         "line 2: length 21, expected 19"},
        {"bad type", lines({kHeader, ":0100000A55A0", kData, kEnd}),
         "line 2: unknown record type 0A"},
        {"record over 521 characters", lines({kHeader, kData, longLine, kEnd}),
         "line 3: record longer than 521 characters"},
        {"non-hex digit", lines({kHeader, ":04001000010203G4E2", kEnd}),
         "line 2: not a hexadecimal digit at position 16"},
        {"lone CR ends a line",
         std::string(kHeader) + "\r" + std::string(kData) + "\r:0400100001020304E3\r" +
             std::string(kEnd),
         "line 3: checksum E3, expected E2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing the full message also shows that the intended fault was found first, on the
        // right line, and not another one by chance.
        EXPECT_EQ(fault(c.text, vortan::kSystemCodeFileRules), c.fault);
    }
}

TEST(HexFileCheck, LoaderFileNeedsNoHeaderNoEndAndNoFlashAddress) {
    // These rules accept data at page 5 and a file without header, data or end record. The record
    // format, the order after an end record and the segment limit are still checked. Address
    // 0xE180 may not get AA and then BB, while 0x00012 may get 03 and then 09.
    const struct {
        std::string text;
        std::string fault;
    } cases[] = {
        {lines({":0400100001020304E2"}), ""},
        {lines({":020000040005F5", ":0400100001020304E2", ":00000001FF"}), ""},
        {"", ""},
        {lines({"; a comment", ":0400100001020304E3"}), "line 2: checksum E3, expected E2"},
        {lines({":0400100001020304E2", ":00000001FF", ":0400100001020304E2"}),
         "line 3: record after the end record"},
        {lines({":0400100001"}), "line 1: length 11, expected 19"},
        // Only the loader's window must be given once; elsewhere nothing is sent.
        {lines({":01E18000AAF4", ":01E18000BBE3"}), "line 2: 0x0E180 holds AA from line 1"},
        {lines({":01E18000AAF4", ":01E18000AAF4"}), ""},
        {lines({":0400100001020304E2", ":0100120009E4"}), ""},
        {lines({":020000021000EC", ":10FFF800000102030405060708090A0B0C0D0E0F81"}),
         "line 2: data at 0x1FFF8 to 0x20007, past the 64 KiB segment from 0x10000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fault(c.text, vortan::kBootstrapFileRules), c.fault);
    }
}

// Every data byte lands at the base its records give: 02 times 16, 03 and 04 times 65536, 05
// changes nothing, and a base holds until the next one.
TEST(HexFileCheck, DataRecordsLandAtTheirBase) {
    // The same record at offset 0x10 follows each base. Segment 1000 gives 0x10000 + 0x10, and the
    // start address record leaves that as it is. The next two bases, 0x30000 and 0x20000, each
    // replace the one before rather than adding to it. The repeat at 0x10010 passes because its
    // values are the same.
    const std::string text =
        lines({kHeader, kData, ":020000021000EC", kData, ":0400000500000000F7", kData,
               ":0400000300030000F6", kData, ":020000040002F8", kData, kEnd});
    HexFileCheck check(vortan::kSystemCodeFileRules);
    HexLineSplitter splitter;
    std::string_view input = text;
    std::vector<std::uint64_t> addresses;
    // Take gives data only for data records; the header, the bases and the end record are used up
    // inside the check.
    while (const auto line = splitter.Next(input))
        if (const auto data = check.Take(*line)) {
            addresses.push_back(data->address);
            EXPECT_EQ(data->bytes.size(), 4U);
        }
    // A fault thrown here is not caught, so it fails the test.
    check.Finish();
    EXPECT_EQ(addresses, (std::vector<std::uint64_t>{0x10, 0x10010, 0x10010, 0x30010, 0x20010}));
    // The header text is still available after the whole file has been taken.
    EXPECT_EQ(check.HeaderLine(), kHeader);
}

// srec_cat writes the records (segment or linear base records as asked); the check takes
// them and gives back every byte at its address.
TEST(HexFileCheck, TakesWhatSrecordWrites) {
    TempFolder folder;
    // Of the 700 bytes, 240 lie below 0x20000 and 460 from there on, so the file needs a second
    // base on the way.
    constexpr std::uint32_t kStart = 0x1FF10; // crosses a 64 KB boundary
    std::vector<std::uint8_t> image(700);
    // The step of 13 is odd, so the values go through all 256 before repeating, and bytes that are
    // shifted or swapped with a neighbour show up.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 13 + 5);
    const auto binary = folder.path() / "image.bin";
    // The stream is a temporary, closed at the end of the statement, so the image is fully written
    // before srec_cat opens it.
    std::ofstream(binary, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));

    for (const std::string addressLength : {"3", "4"}) {
        SCOPED_TRACE("address length " + addressLength);
        const auto hex = folder.path() / ("image" + addressLength + ".hex");
        const auto status =
            runSrecCat({binary.string(), "-binary", "-offset", std::to_string(kStart), "-o",
                        hex.string(), "-intel", "--address-length=" + addressLength});
        // No status means the tool could not be run, which skips the test; a status other than
        // zero is a real failure.
        if (!status)
            GTEST_SKIP() << "srec_cat is not installed";
        ASSERT_EQ(*status, 0);

        const std::string text = std::string(kHeader) + "\r\n" + fileContents(hex);
        HexFileCheck check(vortan::kSystemCodeFileRules);
        HexLineSplitter splitter;
        std::string_view input = text;
        // Keyed by address, so bytes are found wherever their records stood in the file.
        std::map<std::uint64_t, std::uint8_t> memory;
        try {
            while (const auto line = splitter.Next(input))
                if (const auto data = check.Take(*line))
                    for (std::size_t i = 0; i < data->bytes.size(); ++i)
                        memory[data->address + i] = data->bytes[i];
            check.Finish();
        } catch (const HexFileFault& e) {
            FAIL() << e.what();
        }
        // The equal count comes first: it rules out stray addresses, and the lookup by index below
        // would quietly add a zero for a missing one.
        ASSERT_EQ(memory.size(), image.size());
        for (std::size_t i = 0; i < image.size(); ++i)
            ASSERT_EQ(memory[kStart + i], image[i]) << i;
    }
}

} // namespace
