// libFuzzer target: arbitrary text read as a program file (every line as a possible section
// header, then as a body line encoded against the sections found and a fixed set of drive
// names), the sections allocated, and the same text read as a name cache file. Errors of the
// server's own kind are fine; nothing else may escape, crash or overrun, allocations must
// stay within their pages and apart, and a cache the writer makes must read back as is.
#include "allocation_plan.h"
#include "body_item.h"
#include "link_error.h"
#include "name_cache.h"
#include "section_header.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
        if (end > 0)
            result.push_back(text.substr(0, end));
        text.remove_prefix(end);
        text.remove_prefix(std::min(text.find_first_not_of("\r\n"), text.size()));
    }
    return result;
}

void checkAllocation(const std::vector<vortan::SectionInfo>& sections,
                     const std::array<vortan::SectionInfo, 3>& freeMemory) {
    vortan::AllocationPlan plan;
    try {
        plan = vortan::PlanAllocation(sections, freeMemory);
    } catch (const vortan::ServerError&) {
        return;
    }
    check(plan.Addresses.size() == sections.size());
    const bool small = std::all_of(sections.begin(), sections.end(),
                                   [](const auto& s) { return s.Size >= 0 && s.Size < 0x10000; });
    if (!small)
        return;
    std::array<std::int64_t, 3> next{};
    for (std::size_t k = 0; k < 3; ++k)
        next[k] = freeMemory[k].Address;
    // START sections in file order, then the others: each within one page, after the last.
    for (const bool start : {true, false})
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const auto& s = sections[i];
            if (s.IsStart != start || (!start && s.IsDiscardable))
                continue;
            const std::int64_t a = plan.Addresses[i];
            const auto k = static_cast<std::size_t>(s.Kind);
            check(a >= next[k]);
            check((a >> 16) == ((a + s.Size) >> 16));
            next[k] = a + s.Size;
        }
}

void readProgram(std::string_view text) {
    const auto all = lines(text);
    std::vector<vortan::SectionInfo> sections;
    for (const auto line : all) {
        try {
            if (auto section = vortan::ReadSectionHeader(line); section && sections.size() < 64) {
                const auto at = vortan::FindSectionHeader(line, section->Name);
                if (at)
                    check(line.substr(*at).starts_with("SECTION " + section->Name));
                sections.push_back(std::move(*section));
            }
        } catch (const vortan::ServerError&) {
        }
    }

    const std::array<vortan::SectionInfo, 3> freeMemory{{{"", 0, false, false, 0x01FF80, 0x30000},
                                                         {"", 1, false, false, 0x20FFC0, 0x800},
                                                         {"", 2, false, false, 0x300000, 0x100}}};
    checkAllocation(sections, freeMemory);

    const vortan::SystemNames names{{{"PID", 7}, {"Ramp", -1}}, {"Speed", "Torque"}};
    vortan::TableResolver resolver(sections, freeMemory, names);
    const vortan::SectionInfo sending =
        sections.empty() ? vortan::SectionInfo{"s", 0, false, false, 0x010000, 0x100}
                         : sections.front();
    std::int32_t current = sending.Address;
    for (const auto line : all) {
        resolver.SetCurrentAddress(current);
        try {
            const auto item = vortan::ReadBodyItem(line);
            const auto bytes = vortan::EncodeBodyItem(item, sending, resolver);
            // The width a section's size is checked with before sending is what is sent.
            check(bytes.size() == vortan::ItemWidth(item));
            if (item.Kind == vortan::ItemKind::Text)
                check(!bytes.empty() && bytes.back() == 0);
            current = static_cast<std::int32_t>((current + bytes.size()) & 0xFFFFFF);
        } catch (const vortan::ServerError&) {
        }
    }
}

bool writable(std::string_view name) {
    return name.find_first_of("\t\r\n") == std::string_view::npos && !name.starts_with('"') &&
           !name.starts_with('[');
}

void readNameCache(std::string_view text) {
    vortan::SystemNames names;
    try {
        names = vortan::ReadSystemNames(text);
    } catch (const vortan::ServerError&) {
        return;
    }
    const bool plain =
        std::all_of(names.Blocks.begin(), names.Blocks.end(),
                    [](const auto& b) { return writable(b.Name); }) &&
        std::all_of(names.SystemVariables.begin(), names.SystemVariables.end(), writable);
    if (plain)
        check(vortan::ReadSystemNames(vortan::FormatSystemNames(names)) == names);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    readProgram(text);
    readNameCache(text);
    return 0;
}
