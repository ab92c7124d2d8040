/*
 * Converts words to numbers and bytes, and bytes and addresses back to text. The parsers accept
 * input only if all of it converts and otherwise return an empty optional, with no partial result.
 * splitWords returns views into its argument, so the line's characters must outlive the words.
 */
#include "text.h"

#include <charconv>
#include <cstdio>

namespace drivesim {

std::optional<std::uint64_t> parseNumber(std::string_view text) {
    int base = 10;
    // A bare "0x" is too short to count as a prefix and stays decimal, where the scan stops at the
    // x and the word is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Without the end check "12a" would pass as 12. A value above 64 bits fails through ec.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parseRange(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    // Only the first colon splits, so "1:2:3" fails on "2:3". The order is not compared: "9:3"
    // gives {9, 3}.
    const auto first = parseNumber(text.substr(0, colon));
    const auto last = parseNumber(text.substr(colon + 1));
    if (!first || !last)
        return std::nullopt;
    return std::pair{*first, *last};
}

std::optional<std::vector<std::uint8_t>> parseHexBytes(std::span<const std::string_view> words) {
    std::vector<std::uint8_t> bytes;
    for (std::string_view word : words) {
        if (word.size() % 2 != 0)
            return std::nullopt;
        for (std::size_t i = 0; i < word.size(); i += 2) {
            unsigned value = 0;
            const auto [end, ec] = std::from_chars(word.data() + i, word.data() + i + 2, value, 16);
            // from_chars succeeds on "0G" after one digit, so the end check is what demands two.
            if (ec != std::errc() || end != word.data() + i + 2)
                return std::nullopt;
            bytes.push_back(static_cast<std::uint8_t>(value));
        }
    }
    return bytes;
}

std::string hexText(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

std::string hexAddress(std::uint32_t address) {
    // Two characters for "0x", eight digits and the terminating NUL.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(address));
    return text;
}

std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        // A carriage return separates too, so a CRLF line leaves none on its last word.
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

} // namespace drivesim
