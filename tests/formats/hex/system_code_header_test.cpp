/*
 * Covers the first line of a system code file: reading its versions, matching its product text to
 * a drive type, building it and naming the file. The reader and the type check take a plain line,
 * so the build test passes its result through both and expects the original versions and a fit.
 * Versions are whole numbers of tenths throughout, 2.1 being 21, and the file name is made from
 * the same form.
 */
#include "drive_family.h"
#include "system_code_header.h"

#include <array>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using vortan::BuildSystemCodeHeader;
using vortan::HeaderFitsDriveType;
using vortan::ReadSystemCodeHeader;
using vortan::SystemCodeFileName;

namespace {

TEST(ReadSystemCodeHeader, VersionsInTenths) {
    // The three numbers sit in fixed columns of three characters after the semicolon, which is why
    // a comma can be both decimal sign and separator: ;2,1,1,3,3,0 still gives 21, 13 and 30.
    // Twelve characters are the minimum. A field that is no number counts as 0, .16 becomes 1.6
    // tenths and rounds to 2, and 9E9 is held at the largest 32-bit integer.
    const struct {
        std::string line;
        std::optional<std::array<int, 3>> versions;
    } cases[] = {
        {";2.1,1.3,3.0", std::array{21, 13, 30}},
        {";2.1,1.3,3.", std::nullopt}, // eleven characters
        {";2.1,1.3,3.0 Prime Software V2.1 5 Mar 2024", std::array{21, 13, 30}},
        {";2,1,1,3,3,0 Prime Software V2,1 5 mars 2024", std::array{21, 13, 30}},
        {";0.5,1.0,9.9", std::array{5, 10, 99}},
        {";.16,1.3,3.0", std::array{2, 13, 30}}, // rounded to the nearest tenth, not cut
        {";x.x,1.3,3.0", std::array{0, 13, 30}},
        {";9E9,1.3,3.0", std::array{2147483647, 13, 30}},
        {" ;2.1,1.3,3.0", std::nullopt},
        {":2.1,1.3,3.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto header = ReadSystemCodeHeader(c.line);
        // Stops the test on a mismatch, because the comparison below dereferences the expected
        // versions whenever a header was read.
        ASSERT_EQ(header.has_value(), c.versions.has_value()) << c.line;
        if (header) {
            EXPECT_EQ(
                (std::array{header->version, header->lowestHardware, header->highestHardware}),
                *c.versions)
                << c.line;
        }
    }
    // The text is what follows the twelfth character, leading space included.
    EXPECT_EQ(ReadSystemCodeHeader(";2.1,1.3,3.0 Twin Software V2.1")->text, " Twin Software V2.1");
}

TEST(HeaderFitsDriveType, ProductTextMustMatchTheFamily) {
    // A line is refused when it names the product of another family, even if it names the right
    // one too, so the line with both Prime and Twin fits neither 4 nor 7. A line that names no
    // product fits, and the match is case-sensitive: lower-case "prime software" counts as no
    // product and passes for type 6.
    const struct {
        std::string line;
        int driveType;
        bool fits;
    } cases[] = {
        {";2.1,1.3,3.0 Prime Software V2.1", 4, true},
        {";2.1,1.3,3.0 Prime Software V2.1", 6, false},
        {";2.1,1.3,3.0 Tyrin Software V2.1", 6, true},
        {";2.1,1.3,3.0 Tyrin Software V2.1", 7, false},
        {";2.1,1.3,3.0 Twin Software V2.1", 7, true},
        {";2.1,1.3,3.0 Twin Software V2.1", 4, false},
        {";2.1,1.3,3.0 Prime Software and Twin Software", 4, false},
        {";2.1,1.3,3.0 Prime Software and Twin Software", 7, false},
        {";2.1,1.3,3.0", 1, true},
        {";2.1,1.3,3.0 prime software", 6, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HeaderFitsDriveType(c.line, c.driveType), c.fits)
            << c.line << ", type " << c.driveType;
}

TEST(BuildSystemCodeHeader, ReadsBackAsWritten) {
    // The texts go into the line unchanged, decimal commas included, in the order version, lowest
    // hardware, highest hardware, product version, date. Type 1 has no product name, so its fourth
    // text is dropped along with the V and the date follows the numbers directly.
    const struct {
        int driveType;
        vortan::SystemCodeHeaderTexts texts;
        std::string line;
        std::array<int, 3> versions;
    } cases[] = {
        {4,
         {"2.1", "1.3", "3.0", "2.1", "5 Mar 2024"},
         ";2.1,1.3,3.0 Prime Software V2.1 5 Mar 2024",
         {21, 13, 30}},
        {7,
         {"2,0", "1,3", "3,0", "2", "15 mars 2024"},
         ";2,0,1,3,3,0 Twin Software V2 15 mars 2024",
         {20, 13, 30}},
        {6,
         {"0.5", "0.0", "0.0", "0.5", "1 Jan 2025"},
         ";0.5,0.0,0.0 Tyrin Software V0.5 1 Jan 2025",
         {5, 0, 0}},
        {1, {"2.1", "1.3", "3.0", "2.1", "5 Mar 2024"}, ";2.1,1.3,3.0 5 Mar 2024", {21, 13, 30}},
    };
    for (const auto& c : cases) {
        const std::string line = BuildSystemCodeHeader(c.driveType, c.texts);
        EXPECT_EQ(line, c.line);
        const auto header = ReadSystemCodeHeader(line);
        ASSERT_TRUE(header) << line;
        EXPECT_EQ((std::array{header->version, header->lowestHardware, header->highestHardware}),
                  c.versions)
            << line;
        EXPECT_TRUE(HeaderFitsDriveType(line, c.driveType)) << line;
    }
}

TEST(SystemCodeFileName, PrefixByFamilyAndTwoDigitVersion) {
    // The version is padded to two digits but not cut to them: 5 gives 05 and 123 stays 123. A
    // drive type without a prefix or a negative version gives no name.
    const struct {
        int driveType;
        int version;
        std::optional<std::string> name;
    } cases[] = {
        {4, 21, "7710QF21.HEX"},   {4, 5, "7710QF05.HEX"}, {6, 0, "7730QF00.HEX"},
        {7, 123, "7717QF123.HEX"}, {1, 21, std::nullopt},  {0, 21, std::nullopt},
        {5, 21, std::nullopt},     {4, -1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemCodeFileName(c.driveType, c.version), c.name)
            << "type " << c.driveType << ", version " << c.version;
}

} // namespace
