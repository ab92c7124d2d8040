/*
 * Checks how PlanAllocation places a program's sections in the drive's free FLASH, RAM and EEPROM.
 * Each test builds a section list and a table of free ranges, then looks at the addresses, the
 * send order, what is left free and the total, or at the link error code. The rules covered are
 * START sections first, no FLASH section reaching across a 64 KiB page, and fit checks made in the
 * order FLASH, RAM, EEPROM.
 */
#include "allocation_plan.h"
#include "link_error.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using vortan::SectionInfo;

namespace {

// Free ranges by first and last address, both inclusive: the default FLASH range is 0x10000 bytes,
// exactly one page. Tests change single fields to move or shrink a range.
struct Free {
    std::int32_t flash = 0x010000, flashEnd = 0x01FFFF;
    std::int32_t ram = 0x200000, ramEnd = 0x2003FF;
    std::int32_t eeprom = 0x300000, eepromEnd = 0x3000FF;
};

// The position in the array is the section kind: 0 FLASH, 1 RAM, 2 EEPROM.
std::array<SectionInfo, 3> freeMemory(const Free& f) {
    return {vortan::FreeMemoryRange(0, f.flash, f.flashEnd),
            vortan::FreeMemoryRange(1, f.ram, f.ramEnd),
            vortan::FreeMemoryRange(2, f.eeprom, f.eepromEnd)};
}

SectionInfo flash(std::int32_t size, bool start = false, bool discardable = false) {
    return {"s", 0, start, discardable, 0, size};
}

SectionInfo ofKind(std::int16_t kind, std::int32_t size, bool start = false) {
    return {"s", kind, start, false, 0, size};
}

// The link error code an allocation raises; 0 when it succeeds.
int errorCode(const std::vector<SectionInfo>& sections, const Free& f) {
    // LinkError alone is caught, so an exception of another kind still fails the test instead of
    // passing for a code.
    try {
        vortan::PlanAllocation(sections, freeMemory(f));
    } catch (const vortan::LinkError& e) {
        return e.code();
    }
    return 0;
}

TEST(PlanAllocation, StartSectionsFirstThenTheOthersInFileOrder) {
    // The two START sections take 0x010000 and 0x010020 in file order, and the first section of
    // the file follows at 0x010060. Addresses keeps the file order, while SendOrder lists indexes
    // in the order of placement.
    const std::vector<SectionInfo> sections{flash(0x10), flash(0x20, true), flash(0x40, true)};
    const auto plan = vortan::PlanAllocation(sections, freeMemory({}));
    EXPECT_EQ(plan.Addresses, (std::vector<std::int32_t>{0x010060, 0x010000, 0x010020}));
    EXPECT_EQ(plan.SendOrder, (std::vector<std::size_t>{1, 2, 0}));
    EXPECT_EQ(plan.FreeMemory[0].Address, 0x010070);
    EXPECT_EQ(plan.FreeMemory[0].Size, 0x10000 - 0x70);
    EXPECT_EQ(plan.Total, 0x70);
}

TEST(PlanAllocation, PageRules) {
    // With 0x80 bytes left on the page, a section of 0x80 ends exactly at 0x020000, and that
    // already counts as crossing; 0x7E stays. A crossing START section raises 13, any other moves
    // to 0x020000. The 0x80 bytes it skips are taken off the free size as well, so 0x100 bytes
    // cost 0x180.
    const struct {
        const char* what;
        std::int32_t size;
        bool start;
        int error;
        std::int32_t address;
        std::int32_t freeSize; // FLASH left afterwards
    } cases[] = {
        {"START crossing", 0x100, true, 13, 0, 0},
        {"START ending at the page end", 0x80, true, 13, 0, 0},
        {"START fitting below the page end", 0x7E, true, 0, 0x01FF80, 0x20000 - 0x7E},
        {"other crossing moves, skipped bytes used", 0x100, false, 0, 0x020000,
         0x20000 - 0x80 - 0x100},
        {"other ending at the page end moves", 0x80, false, 0, 0x020000, 0x20000 - 0x80 - 0x80},
        {"other fitting stays", 0x7E, false, 0, 0x01FF80, 0x20000 - 0x7E},
    };
    Free f;
    f.flash = 0x01FF80; // 0x80 bytes below a page end
    // Makes the free range 0x20000 bytes, so the cases fail or move because of the page end and
    // not for want of room.
    f.flashEnd = 0x03FF7F;
    for (const auto& c : cases) {
        const std::vector<SectionInfo> sections{flash(c.size, c.start)};
        EXPECT_EQ(errorCode(sections, f), c.error) << c.what;
        if (c.error != 0)
            continue;
        const auto plan = vortan::PlanAllocation(sections, freeMemory(f));
        EXPECT_EQ(plan.Addresses[0], c.address) << c.what;
        EXPECT_EQ(plan.FreeMemory[0].Size, c.freeSize) << c.what;
    }
}

TEST(PlanAllocation, FitChecksInTheirOrder) {
    Free exact;
    exact.flashEnd = 0x01001F; // 0x20 bytes of FLASH
    exact.ramEnd = 0x20000F;
    exact.eepromEnd = 0x300007;
    // When several kinds are over, the first in the order decides: FLASH and RAM over gives 14,
    // RAM and EEPROM over gives 25. A discardable section is left out of the sum unless it is also
    // a START section: 0x20 bytes plus a discardable 0x100 fit in 0x20, but plus a discardable
    // START of 2 they do not.
    const struct {
        const char* what;
        std::vector<SectionInfo> sections;
        int error;
    } cases[] = {
        {"exact fit", {flash(0x10), flash(0x10), ofKind(1, 0x10), ofKind(2, 8)}, 0},
        {"FLASH one byte more", {flash(0x10), flash(0x12), ofKind(1, 0x10)}, 14},
        {"FLASH and RAM over", {flash(0x22), ofKind(1, 0x12)}, 14},
        {"RAM over", {flash(0x10), ofKind(1, 0x12), ofKind(2, 0x10)}, 25},
        {"EEPROM over", {ofKind(2, 0xA)}, 26},
        {"START RAM section counted", {ofKind(1, 0x10, true), ofKind(1, 2)}, 25},
        {"discardable not counted", {flash(0x20), flash(0x100, false, true)}, 0},
        {"discardable START counted", {flash(0x20), flash(2, true, true)}, 14},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorCode(c.sections, exact), c.error) << c.what;
}

TEST(PlanAllocation, DiscardableRamAndEepromSections) {
    const std::vector<SectionInfo> sections{
        flash(0x10, false, true), // discardable: no address, not sent
        ofKind(1, 0x20),          // RAM: allocated, not sent
        flash(0x10, true, true),  // discardable START: allocated and sent, not in the total
        ofKind(2, 4),             // EEPROM: allocated, not sent
        flash(0x8),
    };
    const auto plan = vortan::PlanAllocation(sections, freeMemory({}));
    // The discardable START section goes first, so the last section lands behind it at 0x010010.
    // The 0 in front means no address was given.
    EXPECT_EQ(plan.Addresses,
              (std::vector<std::int32_t>{0, 0x200000, 0x010000, 0x300000, 0x010010}));
    EXPECT_EQ(plan.SendOrder, (std::vector<std::size_t>{2, 4}));
    EXPECT_EQ(plan.Total, 0x8);
    EXPECT_EQ(plan.FreeMemory[1].Address, 0x200020);
    EXPECT_EQ(plan.FreeMemory[2].Size, 0x100 - 4);
}

TEST(PlanAllocation, NoSectionWrapsBelowTheTopPage) {
    Free f;
    // The last 0x100 bytes below 0x1000000. A section of 0x200 has no next page to move to, so it
    // must fail for lack of room.
    f.flash = 0xFFFF00;
    f.flashEnd = 0xFFFFFF;
    EXPECT_EQ(errorCode({flash(0x200)}, f), 14);
}

} // namespace
