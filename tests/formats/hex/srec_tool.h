// srecord's tools, an Intel HEX reader and writer that owes nothing to ours.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Runs `srec_cat` with these arguments and returns its exit status; nothing when the tool
// is not installed.
std::optional<int> runSrecCat(const std::vector<std::string>& arguments);
