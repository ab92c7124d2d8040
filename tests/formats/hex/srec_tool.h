// srecord's tools, an Intel HEX reader and writer that owes nothing to ours.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Runs `srec_cat` with these arguments and returns its exit status; nothing when the tool
// is not installed.
std::optional<int> runSrecCat(const std::vector<std::string>& arguments);

// The bytes srecord reads from an Intel HEX file from first on, size of them, holes as erased
// flash (0xFF); a scratch file beside it holds them on the way. Throws std::runtime_error when
// srec_cat fails.
std::vector<std::uint8_t> srecImage(const std::filesystem::path& hex, std::uint32_t first,
                                    std::uint32_t size);
