/*
 * Covers reading a SECTION line into a SectionInfo and two ways of finding a section by name.
 * ReadSectionHeader gives nothing for a line that is no header and throws when the header's size
 * cannot be used. FindSectionHeader searches the text of a line and minds case, while FindSection
 * searches sections already read and ignores it.
 */
#include "link_error.h"
#include "section_header.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using vortan::SectionInfo;

namespace {

// Builds an expected section. The fifth field is fixed at 0, so the comparisons also require the
// reader to leave it at 0.
SectionInfo section(std::string name, std::int16_t kind, bool start, bool discardable,
                    std::int32_t size) {
    return {std::move(name), kind, start, discardable, 0, size};
}

// Keywords are looked for as plain text after SECTION, in upper case only, and even inside the
// name: RAMBO makes the kind 1. CODE is tried first, then RAM, then EEPROM, so CODEx stays kind 0
// despite its EEPROM. The size is rounded to an integer with halves to even, then raised to an
// even number: 2,5 gives 2, and 3 gives 4. A size that is no number counts as 0, but a header
// without one is no header.
TEST(ReadSectionHeader, NameKindFlagsAndSize) {
    const struct {
        std::string line;
        std::optional<SectionInfo> section;
    } cases[] = {
        {"SECTION main SIZE 16 CODE START", section("main", 0, true, false, 16)},
        {"SECTION vars SIZE 7 RAM", section("vars", 1, false, false, 8)},
        {"SECTION table SIZE 4", section("table", 0, false, false, 4)},
        {"SECTION CODEx SIZE 4 EEPROM", section("CODEx", 0, false, false, 4)}, // CODE first
        {"SECTION nv SIZE 4 EEPROM DISCARDABLE", section("nv", 2, false, true, 4)},
        {"SECTION a SIZE 4 RAM EEPROM", section("a", 1, false, false, 4)},
        {"SECTION RAMBO SIZE 4", section("RAMBO", 1, false, false, 4)},
        {"SECTION s SIZE 4 ram eeprom start", section("s", 0, false, false, 4)},
        {"SECTION s SIZE 1,5", section("s", 0, false, false, 2)},
        {"SECTION s SIZE 2,5", section("s", 0, false, false, 2)}, // half to even
        {"SECTION s SIZE 3", section("s", 0, false, false, 4)},
        {"SECTION s SIZE 8", section("s", 0, false, false, 8)},
        {"SECTION s SIZE x", section("s", 0, false, false, 0)},
        {"SECTION  s   SIZE   &H10", section("s", 0, false, false, 16)},
        {"SECTION s DISCARDABLE START SIZE 6 RAM", section("s", 1, true, true, 6)},
        {"junk before SECTION s SIZE 2", section("s", 0, false, false, 2)},
        {"START CODE SECTION s SIZE 2", section("s", 0, false, false, 2)}, // before it: ignored
        {R"(TEXT "SECTION fake SIZE 12 RAM")", section("fake", 1, false, false, 12)},
        {"SECTION main", std::nullopt},
        {"SECTION main SIZE", std::nullopt},
        {"SIZE 4 SECTION main", std::nullopt},
        {"SECTIONmain SIZE 4", std::nullopt},
        {"section main SIZE 4", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vortan::ReadSectionHeader(c.line), c.section) << c.line;
}

// 2147483647 fits 32 bits itself but overflows when raised to an even number, which makes
// 2147483646 the largest size accepted. -2147483649 overflows before its sign is looked at.
TEST(ReadSectionHeader, SizeBeyond32BitsOverflows) {
    for (const char* line :
         {"SECTION s SIZE 2147483648", "SECTION s SIZE 2147483647", "SECTION s SIZE -2147483649"}) {
        try {
            vortan::ReadSectionHeader(line);
            ADD_FAILURE() << line;
        } catch (const vortan::PlatformError& e) {
            EXPECT_EQ(e.number(), vortan::platform::Overflow) << line;
        }
    }
    EXPECT_EQ(vortan::ReadSectionHeader("SECTION s SIZE 2147483646")->Size, 2147483646);
}

// The sign must be checked between the two roundings: raising -1 to an even number would give 0
// and let it through. -0,6 rounds to -1 and is refused. &HFFFFFFFF is refused because eight hex
// digits are read as a signed number, here -1.
TEST(ReadSectionHeader, SizeBelowZeroIsAnInvalidFile) {
    for (const char* line : {"SECTION s SIZE -1", "SECTION s SIZE -131036 CODE",
                             "SECTION s SIZE -0,6", "SECTION s SIZE &HFFFFFFFF"}) {
        try {
            vortan::ReadSectionHeader(line);
            ADD_FAILURE() << line;
        } catch (const vortan::ServerError& e) {
            EXPECT_EQ(e.number(), vortan::kLinkErrorBase + 22) << line;
            EXPECT_EQ(e.description(), "Invalid QLO file") << line;
        }
    }
    // Rounded to 0, which takes nothing.
    EXPECT_EQ(vortan::ReadSectionHeader("SECTION s SIZE -0,5")->Size, 0);
    // A point works as the decimal sign just as the comma does.
    EXPECT_EQ(vortan::ReadSectionHeader("SECTION s SIZE -0.4")->Size, 0);
}

// Exactly one blank must stand between SECTION and the name, and a blank or the end of the line
// after it; a tab does not count. A longer name does not stop the search: "mainloop" at 2 is
// passed over and the header at 26 is found. No SIZE is needed here, unlike in ReadSectionHeader.
TEST(FindSectionHeader, NameAsAWholeWordRightAfterSection) {
    const struct {
        std::string line;
        std::string name;
        std::optional<std::size_t> at;
    } cases[] = {
        {"SECTION main SIZE 4", "main", 0},
        {"SECTION mainloop SIZE 4", "main", std::nullopt},
        {"SECTION main", "main", 0},
        {"x SECTION mainloop SIZE 4 SECTION main", "main", 26},
        {"SECTION Main SIZE 4", "main", std::nullopt},
        {"SECTION  main SIZE 4", "main", std::nullopt},
        {"SECTION main\tSIZE 4", "main", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vortan::FindSectionHeader(c.line, c.name), c.at) << c.line;
}

// The whole name must match, so "mai" finds nothing and "main" passes over "mainloop". Of Main and
// MAIN the first in the list wins, which makes the order of the sections matter.
TEST(FindSection, FirstNameIgnoringCase) {
    const std::vector<SectionInfo> sections{section("mainloop", 0, false, false, 2),
                                            section("Main", 0, false, false, 2),
                                            section("MAIN", 0, false, false, 2)};
    EXPECT_EQ(vortan::FindSection(sections, "main"), 1U);
    EXPECT_EQ(vortan::FindSection(sections, "MAINLOOP"), 0U);
    EXPECT_EQ(vortan::FindSection(sections, "mai"), std::nullopt);
}

} // namespace
