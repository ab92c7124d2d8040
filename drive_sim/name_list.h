// The names a drive gives for its function blocks and system variables, read from a text
// file of drive-sim's own:
//
//   # a comment line; empty lines are ignored too
//   block NAME VALUE     a function block and its 32-bit value (decimal, -decimal or 0x hex)
//   variable NAME        a system variable
//
// Blocks and variables are numbered from 0 in file order, each kind on its own. A name is one
// word of 1 to 200 bytes (no blanks, no zero byte), kept as written; words are separated by
// spaces or tabs, and a CR before the line end is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drivesim {

struct NamedBlock {
    std::string name;
    std::uint32_t value = 0;
};

struct NameList {
    std::vector<NamedBlock> blocks;
    std::vector<std::string> variables;
};

// The longest name: a name goes out in one reply with its zero byte.
inline constexpr std::size_t kMaxNameLength = 200;
// The drive counts each kind in 16 bits.
inline constexpr std::size_t kMaxNames = 0xFFFF;

// Throws std::invalid_argument naming the line and what is wrong with it.
NameList parseNameList(std::string_view text);

// Reads and parses a file; throws std::invalid_argument with the path, as above.
NameList loadNameList(const std::string& path);

} // namespace drivesim
