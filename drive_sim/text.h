// Small text helpers shared by the option parser, the control commands and the log.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drivesim {

// A decimal number, or hexadecimal with a 0x prefix; nothing if anything else is there.
std::optional<std::uint64_t> parseNumber(std::string_view text);

// "FIRST:LAST", each a number as above.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parseRange(std::string_view text);

// Hex bytes, as separate words ("01 03 0A") or run together ("01030A").
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::span<const std::string_view> words);

// Bytes as upper-case hex pairs separated by spaces.
std::string hexText(std::span<const std::uint8_t> bytes);

// A 32-bit address as "0x" and eight upper-case hex digits.
std::string hexAddress(std::uint32_t address);

// Splits at spaces and tabs, dropping empty words.
std::vector<std::string_view> splitWords(std::string_view line);

} // namespace drivesim
