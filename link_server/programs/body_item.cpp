/*
 * Turns one line of a section body into an item and the item into the bytes sent to the drive.
 * ReadBodyItem only splits the line into a keyword and words; EncodeBodyItem then reads the
 * numbers and asks an ItemResolver for whatever depends on the drive or on the other sections.
 * TableResolver answers from the load's tables, so section addresses must have been assigned and
 * the names loaded before items are encoded. Names that cannot be resolved end in a LinkError
 * carrying the name.
 */
#include "body_item.h"

#include "item_encoding.h"
#include "link_error.h"
#include "text_helpers.h"

#include <array>
#include <utility>

namespace vortan {

namespace {

// Keywords match exactly, upper case included; a first word not listed here leaves the item's kind
// at its initial value.
constexpr std::array<std::pair<std::string_view, ItemKind>, 10> kKeywords{{
    {"BYTE", ItemKind::Byte},
    {"WORD", ItemKind::Word},
    {"LONG", ItemKind::Long},
    {"FLOAT", ItemKind::Float},
    {"ADDR", ItemKind::Addr},
    {"WADDR", ItemKind::WAddr},
    {"VARID", ItemKind::VarId},
    {"FUNCID", ItemKind::FuncId},
    {"TEXT", ItemKind::Text},
    {"ENDSECTION", ItemKind::EndSection},
}};

template <std::size_t N> std::vector<std::uint8_t> toVector(const std::array<std::uint8_t, N>& a) {
    return {a.begin(), a.end()};
}

// Tells a misspelt section name from a numeric offset in ADDR; an empty word counts as no name.
bool startsWithLetter(std::string_view word) {
    return !word.empty() &&
           ((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z'));
}

// A missing or unknown word falls back to the caller's kind, so a bare "ADDR END" refers to the
// memory the section being sent lies in.
std::int16_t kindOfWord(std::string_view word, std::int16_t otherwise) {
    if (word == "CODE")
        return memory_kind::Flash;
    if (word == "RAM")
        return memory_kind::Ram;
    if (word == "EEPROM")
        return memory_kind::Eeprom;
    return otherwise;
}

// The first address of memory kind's free part at which a section of sending's size stays
// within one page.
std::int32_t endAddress(std::string_view kindWord, const SectionInfo& sending,
                        const ItemResolver& resolver) {
    const std::int32_t v = resolver.FreeAddress(kindOfWord(kindWord, sending.Kind));
    // The sum is formed in 64 bits so that it cannot overflow before CheckedInt32 sees it. With v
    // = 65000 and a size of 1000 the end, 66000, is on page 1 while v is on page 0, so the result
    // is 65536, the start of page 1.
    if (PageOf(CheckedInt32(std::int64_t{v} + sending.Size)) == PageOf(v))
        return v;
    return (PageOf(v) + 1) * 65536;
}

// ADDR and WADDR: a section's address, plus the number after a "+" word.
std::optional<double> sectionAddress(const BodyItem& item, const ItemResolver& resolver) {
    const auto address = resolver.SectionAddress(item.Words[0]);
    if (!address)
        return std::nullopt;
    // The plus must stand as a word of its own: "ADDR Table + 4" gives Table's address plus 4,
    // while "Table+4" is looked up as one name.
    if (item.Words[1] == "+")
        return *address + ReadNumber(item.Words[2]);
    return *address;
}

LinkError sectionNotFound(const std::string& name) {
    return LinkError(15, linkErrorText(15) + name);
}

} // namespace

BodyItem ReadBodyItem(std::string_view line) {
    BodyItem item;
    // Must come before NextToken, for which an empty text means going on with the line given last.
    if (line.empty())
        return item;
    item.Keyword = NextToken(line, " ");
    for (const auto& [keyword, kind] : kKeywords)
        if (item.Keyword == keyword)
            item.Kind = kind;
    switch (item.Kind) {
    case ItemKind::None:
    case ItemKind::EndSection:
        break;
    case ItemKind::Text:
        item.Line = line; // the literal is taken from the whole line, not from a word
        break;
    case ItemKind::Addr:
    case ItemKind::WAddr:
        // Three words are stored however few the line has, since the encoder looks at Words[1] and
        // Words[2] without checking the count.
        for (int i = 0; i < 3; ++i)
            item.Words.push_back(NextToken("", ""));
        break;
    default:
        item.Words.push_back(NextToken("", ""));
    }
    return item;
}

// Expects an item built by ReadBodyItem, because Words is indexed by kind without a size check.
// Unrecognised keywords and ENDSECTION give no bytes and raise nothing.
std::vector<std::uint8_t> EncodeBodyItem(const BodyItem& item, const SectionInfo& sending,
                                         const ItemResolver& resolver) {
    switch (item.Kind) {
    case ItemKind::Byte:
        return toVector(EncodeByte(ReadNumber(item.Words[0])));
    case ItemKind::Word:
        return toVector(EncodeWord(ReadNumber(item.Words[0])));
    case ItemKind::Long:
        return toVector(EncodeLong(ReadNumber(item.Words[0])));
    case ItemKind::Float:
        return toVector(EncodeFloat(ReadNumber(item.Words[0])));
    case ItemKind::Addr: {
        const std::string& word = item.Words[0];
        // The order decides the meaning: END is taken before section names, so a section called
        // END cannot be reached by ADDR, and a number is tried only when no section has that name.
        if (word == "END")
            return toVector(EncodeLong(endAddress(item.Words[1], sending, resolver)));
        if (const auto address = sectionAddress(item, resolver))
            return toVector(EncodeLong(*address));
        // A word that is no number is a misspelt section name, not an offset of 0.
        if (startsWithLetter(word))
            throw sectionNotFound(word);
        // A bare number is relative to the current address: with that at 1000, "ADDR 8" encodes
        // 1008.
        return toVector(EncodeLong(resolver.CurrentAddress() + ReadNumber(word)));
    }
    case ItemKind::WAddr:
        // Unlike ADDR, there is no END and no relative number here, so any word that names no
        // section is an error.
        if (const auto address = sectionAddress(item, resolver))
            return toVector(EncodeWord(*address));
        throw sectionNotFound(item.Words[0]);
    case ItemKind::VarId:
        if (const auto number = resolver.SystemVariable(item.Words[0]))
            return toVector(EncodeWord(static_cast<double>(*number)));
        throw LinkError(16, linkErrorText(16) + item.Words[0]);
    case ItemKind::FuncId:
        // A block is sent as the Value stored with its name, not as its place in the list.
        if (const auto value = resolver.BlockValue(item.Words[0]))
            return toVector(EncodeLong(*value));
        throw LinkError(17, linkErrorText(17) + item.Words[0]);
    case ItemKind::Text:
        return ParseTextLiteral(item.Line);
    case ItemKind::None:
    case ItemKind::EndSection:
        break;
    }
    return {};
}

// Gives the address as the table holds it now; SendProgram fills it in from the allocation plan
// before any body is encoded.
std::optional<std::int32_t> TableResolver::SectionAddress(std::string_view name) const {
    if (const auto i = FindSection(sections_, name))
        return sections_[*i].Address;
    return std::nullopt;
}

std::int32_t TableResolver::FreeAddress(std::int16_t kind) const {
    // The kind can come straight from a section header, so one outside the table raises a
    // subscript error instead of reading past the array.
    if (kind < 0 || static_cast<std::size_t>(kind) >= freeMemory_.size())
        throw platform::error(platform::Subscript);
    return freeMemory_[static_cast<std::size_t>(kind)].Address;
}

std::optional<std::size_t> TableResolver::SystemVariable(std::string_view name) const {
    return FindSystemVariable(names_, name);
}

std::optional<std::int32_t> TableResolver::BlockValue(std::string_view name) const {
    if (const auto i = FindBlock(names_, name))
        return names_.Blocks[*i].Value;
    return std::nullopt;
}

} // namespace vortan
