/*
 * Parses section header lines into SectionInfo and looks sections up by name, either in a line of
 * text or in a list already read. The text lookup is case-sensitive, while the list lookup folds
 * ASCII case through EqualsIgnoringCase, so a name can be found by one and not by the other.
 */
#include "section_header.h"

#include "item_encoding.h"
#include "link_error.h"
#include "number_reader.h"
#include "tokenizer.h"

#include <algorithm>

namespace vortan {

namespace {

constexpr std::string_view kSection = "SECTION ";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::optional<SectionInfo> ReadSectionHeader(std::string_view line) {
    const auto at = line.find(kSection);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view header = line.substr(at);
    const auto sizeAt = header.find("SIZE ");
    if (sizeAt == std::string_view::npos)
        return std::nullopt;

    SectionInfo section;
    Tokenizer words(header, " ");
    words.Next(); // "SECTION"
    section.Name = words.Next();
    // The first match wins and the name is searched too: "SECTION CODE1 RAM SIZE 10" becomes
    // Flash.
    if (contains(header, "CODE"))
        section.Kind = memory_kind::Flash;
    else if (contains(header, "RAM"))
        section.Kind = memory_kind::Ram;
    else if (contains(header, "EEPROM"))
        section.Kind = memory_kind::Eeprom;
    section.IsStart = contains(header, "START");
    section.IsDiscardable = contains(header, "DISCARDABLE");
    // The 5 skips "SIZE " itself, so ReadNumber gets only the text after it.
    const std::int32_t size = RoundToInt32(ReadNumber(header.substr(sizeAt + 5)));
    // A negative size would move the sections after this one back over memory that is
    // already taken (down to address 0): no compiler writes one, so the file is corrupt.
    if (size < 0)
        throw LinkError(err::InvalidProgramFile);
    section.Size = RoundUpEven(size);
    return section;
}

std::optional<std::size_t> FindSectionHeader(std::string_view line, std::string_view name) {
    // Tries each occurrence in turn: for name A, "SECTION AB SECTION A" fails at 0 because B
    // follows, then matches at 11.
    for (auto at = line.find(kSection); at != std::string_view::npos;
         at = line.find(kSection, at + 1)) {
        const std::string_view rest = line.substr(at + kSection.size());
        // The length test comes first so that the character after the name is read only when there
        // is one.
        if (rest.starts_with(name) && (rest.size() == name.size() || rest[name.size()] == ' '))
            return at;
    }
    return std::nullopt;
}

std::optional<std::size_t> FindSection(std::span<const SectionInfo> sections,
                                       std::string_view name) {
    const auto found = std::find_if(sections.begin(), sections.end(), [name](const auto& s) {
        return EqualsIgnoringCase(s.Name, name);
    });
    if (found == sections.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - sections.begin());
}

bool EqualsIgnoringCase(std::string_view text, std::string_view other) {
    // With both ends given, texts of different length compare unequal and neither is read past its
    // end.
    return std::equal(text.begin(), text.end(), other.begin(), other.end(),
                      [](char a, char b) { return lowerAscii(a) == lowerAscii(b); });
}

} // namespace vortan
