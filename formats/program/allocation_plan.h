// Where a program's sections go in drive memory: START sections first from the first free
// address of their kind, then the other sections that are not discardable, none crossing a
// 64 KB page; then the fit checks, the progress total and the order in which FLASH sections
// are sent.
#pragma once

#include "section_header.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vortan {

struct AllocationPlan {
    // Address of every section, in file order; 0 for sections left unallocated (discardable
    // ones that are not START).
    std::vector<std::int32_t> Addresses;
    // The free-memory table after allocation, indexed by kind.
    std::array<SectionInfo, kMemoryKinds> FreeMemory;
    // Bytes of the progress report: FLASH sections that are not discardable.
    std::int32_t Total = 0;
    // Indices of the sections to send (SectionsToSend below). RAM and EEPROM sections are not sent.
    std::vector<std::size_t> SendOrder;
};

// The sections a load sends, in the order it sends them: START FLASH sections, then the other
// FLASH sections that are not discardable, each in file order.
std::vector<std::size_t> SectionsToSend(std::span<const SectionInfo> sections);

// The free part of memory kind from its first to its last free address.
SectionInfo FreeMemoryRange(std::int16_t kind, std::int32_t first, std::int32_t last);

// Allocates sections in freeMemory (indexed by kind). A section that would cross a page (end
// exactly at a page end included) is refused when it is START ("Unable to allocate a 'START'
// section", error 13), otherwise moved to the start of the next page with the skipped bytes
// counted as used. Then, in this order, "Unable to fit program into FLASH" (14), "... RAM"
// (25), "... EEPROM" (26) when a kind's free size went below 0. The overflow error when
// addresses or sizes leave 32 bits.
AllocationPlan PlanAllocation(std::span<const SectionInfo> sections,
                              const std::array<SectionInfo, kMemoryKinds>& freeMemory);

} // namespace vortan
