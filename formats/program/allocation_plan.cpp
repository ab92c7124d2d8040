/*
 * Places sections by moving the start of each memory kind's free range forward in a copy of the
 * caller's table. START sections are placed in a first pass, so they get the lowest free
 * addresses, and the rest follow in a second. Sizes may drop below 0 on the way; only after both
 * passes is that turned into an error. Sums are made in 64 bits before CheckedInt32 narrows them.
 */
#include "allocation_plan.h"

#include "item_encoding.h"
#include "link_error.h"

namespace vortan {

namespace {

SectionInfo& freeOf(std::array<SectionInfo, kMemoryKinds>& freeMemory, std::int16_t kind) {
    if (kind < 0 || static_cast<std::size_t>(kind) >= kMemoryKinds)
        throw platform::error(platform::Subscript);
    return freeMemory[static_cast<std::size_t>(kind)];
}

void take(SectionInfo& free, std::int32_t address, std::int32_t size) {
    free.Address = CheckedInt32(std::int64_t{address} + size);
    free.Size = CheckedInt32(std::int64_t{free.Size} - size);
}

// The end compared is the address after the last byte, so 0x100 bytes at 0xFF00 end at 0x10000 and
// count as crossing.
bool crossesPage(std::int32_t address, std::int32_t size) {
    return PageOf(CheckedInt32(std::int64_t{address} + size)) != PageOf(address);
}

} // namespace

SectionInfo FreeMemoryRange(std::int16_t kind, std::int32_t first, std::int32_t last) {
    SectionInfo free;
    free.Kind = kind;
    free.Address = first;
    // Both ends are included: 100 to 199 gives 100 bytes, and a last address one below the first
    // gives an empty range.
    free.Size = CheckedInt32(std::int64_t{last} - first + 1);
    return free;
}

AllocationPlan PlanAllocation(std::span<const SectionInfo> sections,
                              const std::array<SectionInfo, kMemoryKinds>& freeMemory) {
    AllocationPlan plan;
    plan.FreeMemory = freeMemory;
    plan.Addresses.assign(sections.size(), 0);

    for (std::size_t i = 0; i < sections.size(); ++i) {
        const SectionInfo& s = sections[i];
        if (!s.IsStart)
            continue;
        SectionInfo& free = freeOf(plan.FreeMemory, s.Kind);
        if (crossesPage(free.Address, s.Size))
            throw LinkError(err::StartNotAllocatable);
        plan.Addresses[i] = free.Address;
        take(free, free.Address, s.Size);
    }

    for (std::size_t i = 0; i < sections.size(); ++i) {
        const SectionInfo& s = sections[i];
        if (s.IsStart || s.IsDiscardable)
            continue;
        SectionInfo& free = freeOf(plan.FreeMemory, s.Kind);
        std::int32_t address = free.Address;
        // With 0x200 bytes at 0x1FF00 the end is 0x20100, so the section moves to 0x20000 and the
        // 0x100 bytes skipped are taken off the free size. This must happen before take() replaces
        // free.Address, which the subtraction still needs.
        if (crossesPage(address, s.Size)) {
            // The start of the page in which the section would have ended; unmasked, so a
            // section running past the top page goes beyond memory instead of wrapping to 0.
            address = CheckedInt32(((std::int64_t{address} + s.Size) >> 16) * 65536);
            free.Size =
                CheckedInt32(std::int64_t{free.Size} - (std::int64_t{address} - free.Address));
        }
        plan.Addresses[i] = address;
        take(free, address, s.Size);
    }

    // Indexed by memory kind, so the order here must follow the kind numbers. A size of exactly 0
    // means the memory is full but everything fitted.
    constexpr std::array<int, kMemoryKinds> kFitErrors{err::FlashFull, err::RamFull,
                                                       err::EepromFull};
    for (std::size_t kind = 0; kind < kMemoryKinds; ++kind)
        if (plan.FreeMemory[kind].Size < 0)
            throw LinkError(kFitErrors[kind]);

    std::int64_t total = 0;
    for (const SectionInfo& s : sections)
        if (s.Kind == memory_kind::Flash && !s.IsDiscardable)
            total += s.Size;
    plan.Total = CheckedInt32(total);

    plan.SendOrder = SectionsToSend(sections);
    return plan;
}

std::vector<std::size_t> SectionsToSend(std::span<const SectionInfo> sections) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < sections.size(); ++i)
        if (sections[i].IsStart && sections[i].Kind == memory_kind::Flash)
            order.push_back(i);
    for (std::size_t i = 0; i < sections.size(); ++i)
        if (!sections[i].IsStart && !sections[i].IsDiscardable &&
            sections[i].Kind == memory_kind::Flash)
            order.push_back(i);
    return order;
}

} // namespace vortan
