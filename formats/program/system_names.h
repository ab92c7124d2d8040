// The drive's names that program files refer to: its function blocks (name and 32-bit value)
// and its system variables (names, the drive's variable number being the 0-based position).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortan {

struct BlockInfo {
    std::string Name;
    std::int32_t Value = 0;

    friend bool operator==(const BlockInfo&, const BlockInfo&) = default;
};

struct SystemNames {
    std::vector<BlockInfo> Blocks;
    std::vector<std::string> SystemVariables;

    friend bool operator==(const SystemNames&, const SystemNames&) = default;
};

// The drive's number of the variable that a VARID operand names: the first i for which
// "system." followed by the i-th name (from 0) equals name ignoring case. Nothing when none.
std::optional<std::size_t> FindSystemVariable(const SystemNames& names, std::string_view name);

// The first block whose name equals name ignoring case, as an index into Blocks.
std::optional<std::size_t> FindBlock(const SystemNames& names, std::string_view name);

} // namespace vortan
