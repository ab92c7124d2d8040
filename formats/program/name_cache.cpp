/*
 * Writes block and system variable names as text with two bracketed sections, and reads such text
 * back. The reader remembers the section last opened and appends each usable line to the list it
 * selects, so a header has to come before its lines. The whole-text function only cuts lines,
 * feeds them to the reader and moves the names out at the end. Cache and system code file names
 * share one base built from drive type and version.
 */
#include "name_cache.h"

#include "drive_family.h"
#include "item_encoding.h"
#include "link_error.h"
#include "tokenizer.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace vortan {

namespace {

std::string baseName(int driveType, int version) {
    std::string name;
    if (const auto family = FindDriveFamily(driveType))
        name = family->fileNamePrefix;
    if (version < 0) {
        // The sign goes first so that the padding applies to the digits alone: -5 gives "-05".
        name += '-';
        version = -version;
    }
    if (version < 10)
        name += '0';
    name += std::to_string(version);
    return name;
}

std::string_view trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::int32_t readBlockValue(std::string_view field) {
    field = trimBlanks(field);
    // from_chars takes a minus but no plus, so the plus is dropped here; without the second test
    // "+-5" would then pass as -5.
    if (field.starts_with('+')) {
        field.remove_prefix(1);
        if (field.starts_with('-'))
            throw platform::error(platform::TypeMismatch);
    }
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec == std::errc::result_out_of_range)
        throw platform::error(platform::Overflow);
    // The end must be reached, so "12x" is refused, and so is an empty field.
    if (ec != std::errc{} || end != field.data() + field.size())
        throw platform::error(platform::TypeMismatch);
    return value;
}

// Name lists are counted in 16 bits.
template <typename List> void checkRoom(const List& list) {
    // Called before an entry is added, so a list holds 32767 at most.
    if (list.size() >= static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()))
        throw platform::error(platform::Overflow);
}

std::string upper(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

} // namespace

std::string NameCacheFileName(int driveType, int version) {
    return baseName(driveType, version) + ".DAT";
}

std::string NameCacheSystemCodeFileName(int driveType, int version) {
    return baseName(driveType, version) + ".HEX";
}

std::string FormatSystemNames(const SystemNames& names) {
    std::string text = "[BLOCKS]\r\n";
    for (const BlockInfo& block : names.Blocks) {
        text += block.Name;
        text += '\t';
        text += std::to_string(block.Value);
        text += "\r\n";
    }
    text += "\r\n[SYSVARS]\r\n";
    for (const std::string& name : names.SystemVariables) {
        text += name;
        // The tab is needed although nothing follows it: AddLine skips a line without a separator.
        text += "\t\r\n";
    }
    return text;
}

void SystemNamesReader::AddLine(std::string_view line) {
    if (line.starts_with('[')) {
        // Without a closing bracket the line is handled like any other, so a name starting with
        // '[' can still be an entry.
        const auto close = line.find(']', 1);
        if (close != std::string_view::npos) {
            section_ = upper(line.substr(1, close - 1));
            return;
        }
    }
    if (CountFields(line) < 2) {
        if (!line.empty() && (section_ == "BLOCKS" || section_ == "SYSVARS"))
            ++partialLines_;
        return;
    }
    if (section_ == "BLOCKS") {
        checkRoom(names_.Blocks);
        BlockInfo block;
        Tokenizer fields(line);
        block.Name = fields.Next();
        // Read after the name, as Next moves on through the fields, and before the block is
        // stored, so a bad value leaves the list as it was.
        block.Value = readBlockValue(fields.Next());
        names_.Blocks.push_back(std::move(block));
    } else if (section_ == "SYSVARS") {
        checkRoom(names_.SystemVariables);
        names_.SystemVariables.push_back(Tokenizer(line).Next());
    }
}

SystemNames ReadSystemNames(std::string_view text) {
    SystemNamesReader reader;
    const auto isLineEnd = [](char c) { return c == '\r' || c == '\n'; };
    auto at = text.begin();
    while (at != text.end()) {
        const auto end = std::find_if(at, text.end(), isLineEnd);
        // Runs of line ends collapse, so the empty line between the two sections never reaches the
        // reader.
        if (end != at)
            reader.AddLine(std::string_view(at, end));
        at = std::find_if_not(end, text.end(), isLineEnd);
    }
    return reader.TakeNames();
}

} // namespace vortan
