/*
 * Takes one line of a section body from text to the bytes sent. ReadBodyItem only splits the line
 * and picks its kind, so it needs no addresses; EncodeBodyItem later asks an ItemResolver for
 * addresses, variables and blocks, which TableResolver answers from its tables. ItemWidth gives
 * the size of an item without a resolver, and SectionFill keeps a running count of bytes against
 * the section's size.
 */
#include "body_item.h"

#include "item_encoding.h"
#include "link_error.h"
#include "number_reader.h"
#include "tokenizer.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

namespace vortan {

namespace {

// Keywords are matched exactly, in upper case. A word that is not listed leaves the item's kind as
// it was initialised.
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

bool startsWithLetter(std::string_view word) {
    return !word.empty() &&
           ((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z'));
}

// Any other word, an empty one included, selects the fallback; for ADDR END that is the kind of
// the section being sent.
std::int16_t kindOfWord(std::string_view word, std::int16_t otherwise) {
    if (word == "CODE")
        return memory_kind::Flash;
    if (word == "RAM")
        return memory_kind::Ram;
    if (word == "EEPROM")
        return memory_kind::Eeprom;
    return otherwise;
}

// Word i of an item, empty when the item has fewer.
std::string_view word(const BodyItem& item, std::size_t i) {
    // An item without its operand thus reads as an empty word, which ReadNumber turns into 0,
    // instead of reaching past the vector.
    return i < item.Words.size() ? std::string_view(item.Words[i]) : std::string_view();
}

// The first address of memory kind's free part at which a section of sending's size stays
// within one page.
std::int32_t endAddress(std::string_view kindWord, const SectionInfo& sending,
                        const ItemResolver& resolver) {
    // With a free address of 0x1FFF0 and a section of 0x20 bytes the end would be 0x20010, on the
    // next page, so the result is 0x20000. The page test is the same as in the allocation, so an
    // end exactly on a page boundary also moves on.
    const std::int32_t v = resolver.FreeAddress(kindOfWord(kindWord, sending.Kind));
    if (PageOf(CheckedInt32(std::int64_t{v} + sending.Size)) == PageOf(v))
        return v;
    return (PageOf(v) + 1) * 65536;
}

// ADDR and WADDR: a section's address, plus the number after a "+" word.
std::optional<double> sectionAddress(const BodyItem& item, const ItemResolver& resolver) {
    const auto address = resolver.SectionAddress(word(item, 0));
    if (!address)
        return std::nullopt;
    // The plus sign has to stand as a word of its own: "ADDR main + 4" adds 4 to the address of
    // main. The sum is a double, so it cannot overflow 32 bits here; the encoder receives it as it
    // is.
    if (word(item, 1) == "+")
        return *address + ReadNumber(word(item, 2));
    return *address;
}

} // namespace

BodyItem ReadBodyItem(std::string_view line) {
    BodyItem item;
    if (line.empty())
        return item;
    Tokenizer words(line, " ");
    item.Keyword = words.Next();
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
    // Three words cover the longest form, a name, "+" and a number; ADDR END uses the second word
    // for the memory kind.
    case ItemKind::WAddr:
        for (int i = 0; i < 3; ++i)
            item.Words.push_back(words.Next());
        break;
    default:
        item.Words.push_back(words.Next());
    }
    return item;
}

std::vector<std::uint8_t> EncodeBodyItem(const BodyItem& item, const SectionInfo& sending,
                                         const ItemResolver& resolver) {
    const std::string_view operand = word(item, 0);
    switch (item.Kind) {
    case ItemKind::Byte:
        return toVector(EncodeByte(ReadNumber(operand)));
    case ItemKind::Word:
        return toVector(EncodeWord(ReadNumber(operand)));
    case ItemKind::Long:
        return toVector(EncodeLong(ReadNumber(operand)));
    case ItemKind::Float:
        return toVector(EncodeFloat(ReadNumber(operand)));
    case ItemKind::Addr:
        // END is tested before the section names, so ADDR cannot reach a section called END. WADDR
        // has no such form and looks END up like any other name.
        if (operand == "END")
            return toVector(EncodeLong(endAddress(word(item, 1), sending, resolver)));
        if (const auto address = sectionAddress(item, resolver))
            return toVector(EncodeLong(*address));
        // A word that is no number is a misspelt section name, not an offset of 0.
        if (startsWithLetter(operand))
            throw LinkError::WithDetail(err::SectionNotFound, operand);
        // A plain number is an offset from the resolver's current address: at 256, "ADDR 8"
        // encodes 264.
        return toVector(EncodeLong(resolver.CurrentAddress() + ReadNumber(operand)));
    case ItemKind::WAddr:
        if (const auto address = sectionAddress(item, resolver))
            return toVector(EncodeWord(*address));
        // WADDR has no relative form, so a number that is not a section name is refused too.
        throw LinkError::WithDetail(err::SectionNotFound, operand);
    case ItemKind::VarId:
        if (const auto number = resolver.SystemVariable(operand))
            return toVector(EncodeWord(static_cast<double>(*number)));
        throw LinkError::WithDetail(err::VariableNotFound, operand);
    case ItemKind::FuncId:
        if (const auto value = resolver.BlockValue(operand))
            return toVector(EncodeLong(*value));
        throw LinkError::WithDetail(err::BlockNotFound, operand);
    case ItemKind::Text:
        return ParseTextLiteral(item.Line);
    case ItemKind::None:
    case ItemKind::EndSection:
        break;
    }
    return {};
}

// The grouping of kinds must match EncodeBodyItem: a kind moved to another encoder there has to
// move here as well. The calls inside decltype are never run; only their result types are used.
std::size_t ItemWidth(const BodyItem& item) {
    // From the encoders' own result types, so that a width cannot differ from what is sent.
    constexpr auto byteWidth = std::tuple_size_v<decltype(EncodeByte(0))>;
    constexpr auto wordWidth = std::tuple_size_v<decltype(EncodeWord(0))>;
    constexpr auto longWidth = std::tuple_size_v<decltype(EncodeLong(0))>;
    constexpr auto floatWidth = std::tuple_size_v<decltype(EncodeFloat(0))>;
    switch (item.Kind) {
    case ItemKind::Byte:
        return byteWidth;
    case ItemKind::Word:
    case ItemKind::WAddr:
    case ItemKind::VarId:
        return wordWidth;
    case ItemKind::Long:
    case ItemKind::Addr:
    case ItemKind::FuncId:
        return longWidth;
    case ItemKind::Float:
        return floatWidth;
    case ItemKind::Text:
        // A text has no fixed width, so it is parsed in full just to count its bytes.
        return ParseTextLiteral(item.Line).size();
    case ItemKind::None:
    case ItemKind::EndSection:
        break;
    }
    return 0;
}

// With a size of 10 and 8 bytes used, 2 more are accepted and 3 raise the error, leaving the count
// unchanged. Limiting the remainder to 0 keeps a negative one from becoming a huge unsigned number
// that would let everything through.
void SectionFill::Add(std::size_t n) {
    // What a body gives beyond its size would go on into memory the allocation gave to the
    // next section, or to nothing of this program at all.
    const std::int64_t left = std::max<std::int64_t>(0, std::int64_t{size_} - used_);
    if (n > static_cast<std::uint64_t>(left))
        throw LinkError::WithDetail(err::SectionTooLarge, name_);
    used_ += static_cast<std::int32_t>(n);
}

// Returns the address the section table holds at the time of the call, so allocated addresses must
// be in the table before items are encoded.
std::optional<std::int32_t> TableResolver::SectionAddress(std::string_view name) const {
    if (const auto i = FindSection(sections_, name))
        return sections_[*i].Address;
    return std::nullopt;
}

std::int32_t TableResolver::FreeAddress(std::int16_t kind) const {
    // The sign is tested first, since a negative kind would turn into a huge index in the cast.
    if (kind < 0 || static_cast<std::size_t>(kind) >= freeMemory_.size())
        throw platform::error(platform::Subscript);
    return freeMemory_[static_cast<std::size_t>(kind)].Address;
}

std::optional<std::size_t> TableResolver::SystemVariable(std::string_view name) const {
    return FindSystemVariable(names_, name);
}

// FUNCID sends the value stored with the block, not the block's position in the list.
std::optional<std::int32_t> TableResolver::BlockValue(std::string_view name) const {
    if (const auto i = FindBlock(names_, name))
        return names_.Blocks[*i].Value;
    return std::nullopt;
}

} // namespace vortan
