/*
 * Parses the text name list into blocks and variables, whose position in their vector is their
 * number. loadNameList() reads the whole file and passes it to parseNameList(), which cuts it into
 * lines for addLine(). Errors are thrown from the innermost helper and gain the line number and
 * then the path on the way out.
 */
#include "name_list.h"

#include "text.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace drivesim {

namespace {

std::string checkedName(std::string_view word) {
    if (word.size() > kMaxNameLength)
        throw std::invalid_argument("name longer than " + std::to_string(kMaxNameLength) +
                                    " bytes");
    // Names are sent with a zero byte as their end, so one inside would cut the name short.
    if (word.find('\0') != std::string_view::npos)
        throw std::invalid_argument("zero byte in a name");
    return std::string(word);
}

// Unsigned values up to 0xFFFFFFFF, or negative decimals taken as their 32-bit pattern.
std::uint32_t blockValue(std::string_view word) {
    const bool negative = word.starts_with('-');
    const auto magnitude = parseNumber(negative ? word.substr(1) : word);
    // The limit depends on the sign: -2147483648 is the lowest negative value, with magnitude
    // 0x80000000.
    if (!magnitude || *magnitude > (negative ? 0x80000000ULL : 0xFFFFFFFFULL))
        throw std::invalid_argument("bad block value '" + std::string(word) + "'");
    const auto bits = static_cast<std::uint32_t>(*magnitude);
    // Unsigned subtraction wraps modulo 2^32, which gives the two's complement: -1 becomes
    // 0xFFFFFFFF.
    return negative ? 0U - bits : bits;
}

void addLine(std::string_view line, NameList& list) {
    const auto words = splitWords(line);
    // A # counts only at the start of the first word. After an entry it is an extra word, and the
    // line is refused.
    if (words.empty() || words[0].starts_with('#'))
        return;
    if (words[0] == "block" && words.size() == 3) {
        // Tested before adding, so 65535 entries are accepted and the next one throws.
        if (list.blocks.size() == kMaxNames)
            throw std::invalid_argument("more than " + std::to_string(kMaxNames) + " blocks");
        list.blocks.push_back({checkedName(words[1]), blockValue(words[2])});
    } else if (words[0] == "variable" && words.size() == 2) {
        if (list.variables.size() == kMaxNames)
            throw std::invalid_argument("more than " + std::to_string(kMaxNames) + " variables");
        list.variables.push_back(checkedName(words[1]));
    } else {
        throw std::invalid_argument("expected 'block NAME VALUE' or 'variable NAME'");
    }
}

} // namespace

NameList parseNameList(std::string_view text) {
    NameList list;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline gives npos; the whole rest is then removed, which ends the
        // loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        try {
            addLine(line, list);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument("line " + std::to_string(number) + ": " + e.what());
        }
    }
    return list;
}

NameList loadNameList(const std::string& path) {
    std::error_code ec;
    std::ifstream file(path, std::ios::binary);
    // On Linux a directory can be opened for reading and fails only later, so it is refused
    // explicitly.
    if (!file || std::filesystem::is_directory(path, ec))
        throw std::invalid_argument(path + ": cannot be read");
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        throw std::invalid_argument(path + ": cannot be read");
    try {
        return parseNameList(text);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(path + ": " + e.what());
    }
}

} // namespace drivesim
