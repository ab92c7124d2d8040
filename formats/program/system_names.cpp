/*
 * Resolves names from program files to positions in the drive's lists by linear, case-insensitive
 * search; with duplicates the lowest position is returned.
 */
#include "system_names.h"

#include "section_header.h"

#include <algorithm>

namespace vortan {

std::optional<std::size_t> FindSystemVariable(const SystemNames& names, std::string_view name) {
    constexpr std::string_view kPrefix = "system.";
    // Checking the length first keeps the later substr in range. "System.Speed" against the list
    // {Pos, SPEED} passes the prefix, leaves "Speed" and gives 1; a bare "system." can match only
    // an empty entry.
    if (name.size() < kPrefix.size() ||
        !EqualsIgnoringCase(name.substr(0, kPrefix.size()), kPrefix))
        return std::nullopt;
    const std::string_view rest = name.substr(kPrefix.size());
    const auto& list = names.SystemVariables;
    const auto found = std::find_if(list.begin(), list.end(), [rest](const std::string& v) {
        return EqualsIgnoringCase(v, rest);
    });
    if (found == list.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - list.begin());
}

std::optional<std::size_t> FindBlock(const SystemNames& names, std::string_view name) {
    const auto& list = names.Blocks;
    const auto found = std::find_if(list.begin(), list.end(), [name](const BlockInfo& b) {
        return EqualsIgnoringCase(b.Name, name);
    });
    if (found == list.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - list.begin());
}

} // namespace vortan
