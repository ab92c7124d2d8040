// Program and name cache lines far beyond anything a compiler writes: each ends with a clear
// error or a correct result. Ten megabytes is enough to tell linear work from quadratic.
#include "body_item.h"
#include "link_error.h"
#include "name_cache.h"
#include "section_header.h"

#include <array>
#include <gtest/gtest.h>
#include <string>

namespace {

constexpr std::size_t kHuge = 10'000'000;

TEST(HostileInput, LongLines) {
    const std::string huge(kHuge, '7');

    // A size too long for any number reads as 0.
    const auto header = vortan::ReadSectionHeader("SECTION s SIZE " + huge);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->Size, 0);

    std::array<vortan::SectionInfo, 3> freeMemory{};
    const std::vector<vortan::SectionInfo> sections{*header};
    const vortan::SystemNames names;
    vortan::TableResolver resolver(sections, freeMemory, names);
    const auto text =
        vortan::EncodeBodyItem(vortan::ReadBodyItem("TEXT \"" + huge + "\""), *header, resolver);
    EXPECT_EQ(text.size(), kHuge + 1);
    EXPECT_EQ(text.front(), '7');
    EXPECT_EQ(vortan::EncodeBodyItem(vortan::ReadBodyItem("LONG " + huge), *header, resolver),
              (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_THROW(vortan::EncodeBodyItem(vortan::ReadBodyItem("ADDR x" + huge), *header, resolver),
                 vortan::LinkError);

    std::string cache = "[BLOCKS]\n" + huge + "\t42\n";
    EXPECT_EQ(vortan::ReadSystemNames(cache).Blocks.at(0).Value, 42);
    cache.append(40000, ',');
    EXPECT_THROW(vortan::ReadSystemNames(cache), vortan::PlatformError); // field count overflows
}

TEST(HostileInput, ManySectionHeadersOnOneLine) {
    std::string line;
    for (int i = 0; i < 40000; ++i)
        line += "SECTION a ";
    EXPECT_EQ(vortan::FindSectionHeader(line + "SECTION ab", "ab"), line.size());
    EXPECT_EQ(vortan::ReadSectionHeader(line + "SIZE 2")->Name, "a");
}

} // namespace
