// Body lines of a program section: a line becomes an item (keyword and operand words), an item
// becomes the bytes it puts into drive memory. What an item refers to (sections, free memory,
// the drive's names, the address being written) comes through ItemResolver.
#pragma once

#include "section_header.h"
#include "system_names.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vortan {

enum class ItemKind { None, Byte, Word, Long, Float, Addr, WAddr, VarId, FuncId, Text, EndSection };

struct BodyItem {
    ItemKind Kind = ItemKind::None;
    std::string Keyword;
    // The operand of a value or name item; for ADDR and WADDR also the two words after it ("+"
    // and the offset, or the memory kind after END); empty words where the line has none.
    std::vector<std::string> Words;
    std::string Line; // the whole line, kept for TEXT only
};

// The item of one body line. The line is split at blanks (runs count as one); keywords are
// case-sensitive and start the line, so a line starting with a blank, a lower-case keyword or an
// empty line is an item of kind None.
BodyItem ReadBodyItem(std::string_view line);

// Everything an item may refer to while one section is being written.
class ItemResolver {
public:
    virtual ~ItemResolver() = default;
    // Address of the first section named name ignoring case; nothing when none is.
    virtual std::optional<std::int32_t> SectionAddress(std::string_view name) const = 0;
    // Next free address of a memory kind after allocation.
    virtual std::int32_t FreeAddress(std::int16_t kind) const = 0;
    // The drive's number of the system variable a VARID operand names ("system." + name).
    virtual std::optional<std::size_t> SystemVariable(std::string_view name) const = 0;
    // The value of the block a FUNCID operand names.
    virtual std::optional<std::int32_t> BlockValue(std::string_view name) const = 0;
    // The drive address at which this item's first byte goes.
    virtual std::int32_t CurrentAddress() const = 0;
};

// The bytes of an item in the section being sent (its kind and size count for ADDR END),
// nothing for items that produce none. Errors: "Section not found - " + word (15) for WADDR
// with an unknown section and for ADDR with a word that starts with a letter and is neither
// END nor a section; "Variable not found - " (16); "Block not found - " (17); those of the
// value encoders and ParseTextLiteral.
std::vector<std::uint8_t> EncodeBodyItem(const BodyItem& item, const SectionInfo& sending,
                                         const ItemResolver& resolver);

// The bytes an item gives, whatever its names and values are: the width of the encoder
// EncodeBodyItem uses for it (a VARID 2 bytes, a FUNCID 4, an ADDR 4, a WADDR 2), and for TEXT
// its literal's bytes and the closing zero. Errors: those of ParseTextLiteral.
std::size_t ItemWidth(const BodyItem& item);

// The bytes a section's body gives, counted against the size allocated for the section (its
// SIZE rounded up to even: an odd end is padded to it when it is sent).
class SectionFill {
public:
    explicit SectionFill(const SectionInfo& section) : name_(section.Name), size_(section.Size) {}

    // Counts n more bytes. "Section too large - " + name (error 39) when they would go beyond
    // the section's size; nothing is counted then.
    void Add(std::size_t n);

    // The bytes counted so far: where in the section the next item goes.
    std::int32_t Used() const { return used_; }

private:
    std::string name_;
    std::int32_t size_;
    std::int32_t used_ = 0;
};

// A resolver over the program's tables: sections with their addresses, the free-memory table
// indexed by kind, the drive's names. The current address is set by the writer as it goes.
class TableResolver final : public ItemResolver {
public:
    TableResolver(std::span<const SectionInfo> sections, std::span<const SectionInfo> freeMemory,
                  const SystemNames& names)
        : sections_(sections), freeMemory_(freeMemory), names_(names) {}

    void SetCurrentAddress(std::int32_t address) { current_ = address; }

    std::optional<std::int32_t> SectionAddress(std::string_view name) const override;
    std::int32_t FreeAddress(std::int16_t kind) const override;
    std::optional<std::size_t> SystemVariable(std::string_view name) const override;
    std::optional<std::int32_t> BlockValue(std::string_view name) const override;
    std::int32_t CurrentAddress() const override { return current_; }

private:
    std::span<const SectionInfo> sections_;
    std::span<const SectionInfo> freeMemory_;
    const SystemNames& names_;
    std::int32_t current_ = 0;
};

} // namespace vortan
