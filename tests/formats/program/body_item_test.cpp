/*
 * Tests how one line of a section body becomes bytes. ReadBodyItem classifies the line, and
 * EncodeBodyItem turns it into little-endian bytes, asking a TableResolver for section addresses,
 * variable numbers and block values. ItemWidth gives the byte count without a resolver, and
 * SectionFill adds such counts up against the section's size. The fixture holds the tables the
 * resolver works on, and the current address must be set before a line is encoded.
 */
#include "body_item.h"
#include "link_error.h"

#include <array>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using vortan::ItemKind;
using vortan::SectionInfo;

namespace {

// The resolver is declared last because members are initialised in order and it is built from the
// three tables above it. A test below changes freeMemory afterwards and expects the resolver to
// see the new values.
class BodyItemTest : public ::testing::Test {
protected:
    // Two sections whose names start alike, the shorter one second, and the free-memory table
    // after allocation.
    std::vector<SectionInfo> sections{{"mainloop", 0, false, false, 0x012000, 16},
                                      {"main", 0, true, false, 0x012340, 8},
                                      {"vars", 1, false, false, 0x200010, 10}};
    std::array<SectionInfo, 3> freeMemory{{{"", 0, false, false, 0x01FF00, 0x1000},
                                           {"", 1, false, false, 0x20FFC0, 0x100},
                                           {"", 2, false, false, 0x300000, 0x100}}};
    // A variable's number is its position in the list. Status stands there twice so that a test
    // can show the first one, number 2, being taken.
    vortan::SystemNames names{{{"PID", 0x01020304}, {"Ramp", -2}},
                              {"Speed", "Torque", "Status", "Status"}};
    vortan::TableResolver resolver{sections, freeMemory, names};

    // The bytes of a line written at address current in a FLASH section of 256 bytes.
    Bytes encode(const std::string& line, std::int32_t current = 0x012344) {
        resolver.SetCurrentAddress(current);
        // The kind 0 here is what a bare ADDR END falls back on, and the size of 256 decides
        // whether that address still fits its page.
        const SectionInfo sending{"main", 0, false, false, 0x012340, 256};
        return vortan::EncodeBodyItem(vortan::ReadBodyItem(line), sending, resolver);
    }

    // The error a line raises: number and description.
    std::pair<std::int32_t, std::string> failure(const std::string& line) {
        // Link errors and platform errors such as Overflow both arrive as ServerError, so number
        // and description can be compared in one place.
        try {
            encode(line);
        } catch (const vortan::ServerError& e) {
            return {e.number(), e.description()};
        }
        return {0, "no error"};
    }
};

constexpr std::int32_t link(int code) {
    return vortan::kLinkErrorBase + code;
}

TEST_F(BodyItemTest, BytesOfEveryItemKind) {
    // Numbers accept a decimal comma, and halves round to the even neighbour: 1,5 and 2.5 both
    // give 2. WORD keeps the low 16 bits, so 65536 gives 0. ADDR with a number counts from the
    // item's own address, 0x012344 + 16 = 0x012354, while with a name it starts at the section.
    // WADDR keeps the low half of the address. In TEXT a backslash takes a decimal character code,
    // 065 being A, and a zero byte ends the string.
    const struct {
        std::string line;
        Bytes bytes;
    } cases[] = {
        {"BYTE 200", {200}},
        {"BYTE 1,5", {2}},
        {"BYTE &HFF", {255}},
        {"WORD -1", {0xFF, 0xFF}},
        {"WORD 65536", {0, 0}},
        {"WORD  258", {2, 1}},
        {"LONG -2", {0xFE, 0xFF, 0xFF, 0xFF}},
        {"LONG 2.5", {2, 0, 0, 0}},
        {"FLOAT 0.1", {0xCD, 0xCC, 0xCC, 0x3D}},
        {"FLOAT -2 trailing words", {0, 0, 0, 0xC0}},
        {"ADDR main", {0x40, 0x23, 0x01, 0}},
        {"ADDR MAIN", {0x40, 0x23, 0x01, 0}},
        {"ADDR mainloop", {0x00, 0x20, 0x01, 0}},
        {"ADDR main + 4", {0x44, 0x23, 0x01, 0}},
        {"ADDR main + -64", {0x00, 0x23, 0x01, 0}},
        {"ADDR main +4", {0x40, 0x23, 0x01, 0}}, // "+" must be a word of its own
        {"ADDR vars + 2", {0x12, 0x00, 0x20, 0}},
        {"ADDR 16", {0x54, 0x23, 0x01, 0}}, // relative to the item's own address
        {"ADDR -4", {0x40, 0x23, 0x01, 0}},
        {"ADDR &H10", {0x54, 0x23, 0x01, 0}},
        {"ADDR", {0x44, 0x23, 0x01, 0}},
        {"WADDR vars", {0x10, 0x00}},
        {"WADDR main + 4", {0x44, 0x23}},
        {"WADDR Vars + 65536", {0x10, 0x00}},
        {"VARID system.Status", {2, 0}},
        {"VARID SYSTEM.TORQUE", {1, 0}},
        {"VARID system.speed", {0, 0}},
        {"FUNCID PID", {4, 3, 2, 1}},
        {"FUNCID ramp", {0xFE, 0xFF, 0xFF, 0xFF}},
        {R"(TEXT "a b\065")", {'a', ' ', 'b', 'A', 0}},
        {R"(TEXT  "")", {0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.line), c.bytes) << c.line;
        // What a section's size is checked with when there is no drive to resolve names.
        EXPECT_EQ(vortan::ItemWidth(vortan::ReadBodyItem(c.line)), c.bytes.size()) << c.line;
    }
}

TEST_F(BodyItemTest, AddrEndTakesTheNextPageWhenTheSectionWouldCrossIt) {
    // The start of free memory is used if the 256 bytes end before the page does, otherwise the
    // next page. RAM at 0x20FFC0 would run over, giving 0x210000; CODE at 0x01FF00 would end
    // exactly at 0x020000, which counts as crossing. An unknown kind word such as ram is passed
    // over and the sending section's kind applies.
    const struct {
        std::string line;
        Bytes bytes;
    } cases[] = {
        {"ADDR END RAM", {0, 0, 0x21, 0}},    // 64 below the page end: next page
        {"ADDR END EEPROM", {0, 0, 0x30, 0}}, // page start, fits
        {"ADDR END CODE", {0, 0, 0x02, 0}},   // exactly at the page end: crosses
        {"ADDR END", {0, 0, 0x02, 0}},        // the sending section's kind
        {"ADDR END ram", {0, 0, 0x02, 0}},    // kind words are case-sensitive
        {"ADDR END RAM extra words", {0, 0, 0x21, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode(c.line), c.bytes) << c.line;
    freeMemory[1].Address = 0x20FE00; // 512 below the page end: the address itself
    EXPECT_EQ(encode("ADDR END RAM"), (Bytes{0x00, 0xFE, 0x20, 0}));
    // 0x01FEFF + 0x100 is 0x01FFFF, one short of the next page, so this is the highest address
    // that stays.
    freeMemory[0].Address = 0x01FEFF; // its last byte just before the page's last byte
    EXPECT_EQ(encode("ADDR END CODE"), (Bytes{0xFF, 0xFE, 0x01, 0}));
}

TEST_F(BodyItemTest, AddrWithAWordThatIsNoSectionAndNoNumberFails) {
    // Without spaces, main+4 is looked up as one name. END must be in capitals, or it is taken for
    // a section name. WADDR has no numeric form, so 16 is a missing section there, although ADDR
    // accepts it.
    const struct {
        std::string line;
        std::string description;
    } cases[] = {
        {"ADDR mian", "Section not found - mian"},  {"ADDR main+4", "Section not found - main+4"},
        {"ADDR end", "Section not found - end"},    {"ADDR x1 + 2", "Section not found - x1"},
        {"WADDR mian", "Section not found - mian"}, {"WADDR 16", "Section not found - 16"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(c.line), std::make_pair(link(15), c.description)) << c.line;
}

TEST_F(BodyItemTest, UnknownNamesAndBadValuesFail) {
    // Names must match whole, so Spee and PI find nothing, and a variable needs its system.
    // prefix. BYTE refuses values outside 0 to 255 where WORD would wrap. 1E39 is beyond the range
    // of a 32-bit float and has an error of its own.
    const struct {
        std::string line;
        std::int32_t number;
        std::string description;
    } cases[] = {
        {"VARID Speed", link(16), "Variable not found - Speed"},
        {"VARID system.", link(16), "Variable not found - system."},
        {"VARID system.Spee", link(16), "Variable not found - system.Spee"},
        {"FUNCID PI", link(17), "Block not found - PI"},
        {"BYTE 256", vortan::platform::Overflow, "Overflow"},
        {"BYTE -1", vortan::platform::Overflow, "Overflow"},
        {"FLOAT 1E39", link(33), "Datafile corrupt"},
        {"TEXT no quote", vortan::platform::InvalidArgument, "Invalid procedure call or argument"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(c.line), std::make_pair(c.number, c.description)) << c.line;
}

TEST_F(BodyItemTest, LinesThatProduceNothing) {
    // A keyword counts only in capitals, at the very start of the line and followed by a space,
    // not a tab. NOTE ADDR nowhere also shows that no name is looked up on such a line, since that
    // would raise an error.
    for (const std::string line :
         {" BYTE 5", "byte 5", "Byte 5", "BYTE\t5", "\tWORD 1", "SECTION main SIZE 8 CODE",
          "ENDSECTION", "", "; comment", "NOTE ADDR nowhere", "VARIDX system.Speed"}) {
        EXPECT_EQ(encode(line), Bytes{}) << line;
        EXPECT_EQ(vortan::ItemWidth(vortan::ReadBodyItem(line)), 0U) << line;
    }
    // ENDSECTION yields no bytes either but has a kind of its own, so a reader can tell it from a
    // line to pass over. A leading space takes that away.
    EXPECT_EQ(vortan::ReadBodyItem("ENDSECTION main").Kind, ItemKind::EndSection);
    EXPECT_EQ(vortan::ReadBodyItem(" ENDSECTION").Kind, ItemKind::None);
}

TEST(ItemWidth, NamesCountAtTheirWidthUnresolved) {
    // The width depends on the keyword alone, except for TEXT, so unknown names and values that
    // would fail to encode still count. The quoted SECTION x has 9 characters and its closing zero
    // makes 10.
    const struct {
        std::string line;
        std::size_t width;
    } cases[] = {
        {"VARID system.Nowhere", 2},
        {"FUNCID Nothing", 4},
        {"ADDR nowhere + 2", 4},
        {"WADDR nowhere", 2},
        {"BYTE 256", 1},
        {"FLOAT 1E39", 4},
        {"ADDR END EEPROM", 4},
        {R"(TEXT "SECTION x")", 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vortan::ItemWidth(vortan::ReadBodyItem(c.line)), c.width) << c.line;
}

TEST(SectionFill, ABodyFillsItsSectionButGoesNoFurther) {
    // SIZE 7 is allocated as 8 bytes: the odd end is padded to 8 when it is sent anyway.
    const SectionInfo section{"main", 0, false, false, 0x020000, 8};
    // A body may fill the 8 bytes exactly, and items of 0 bytes are accepted. 4 + 4 + 1 is refused
    // at the last item. The largest size_t would become -1 if narrowed to 32 bits, or wrap when
    // added to a count, so it must be refused by its full value.
    const struct {
        std::vector<std::size_t> items;
        std::int32_t used; // -1: the last item is refused
    } cases[] = {
        {{}, 0},         {{4, 0, 4}, 8}, {{8}, 8},
        {{4, 4, 1}, -1}, {{2049}, -1},   {{std::numeric_limits<std::size_t>::max()}, -1},
    };
    for (const auto& c : cases) {
        vortan::SectionFill fill(section);
        // Declared outside the try so that the handler can compare it with the count after the
        // refusal.
        std::int32_t before = 0;
        try {
            for (const std::size_t n : c.items) {
                before = fill.Used();
                fill.Add(n);
            }
            // Also catches a refusal that did not happen: Used() would then be compared with -1
            // and fail.
            EXPECT_EQ(fill.Used(), c.used);
        } catch (const vortan::ServerError& e) {
            EXPECT_EQ(c.used, -1);
            EXPECT_EQ(e.number(), link(39));
            EXPECT_EQ(e.description(), "Section too large - main");
            EXPECT_EQ(fill.Used(), before); // the refused item is not counted
        }
    }
}

} // namespace
