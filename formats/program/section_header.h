// Section headers of a program file: the one reader of header lines, used by the program load
// and by anything that shows a program's sizes, and the search for a named section's header.
#pragma once

#include "drive_map.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vortan {

// Memory kinds of the drive, as sections and the free-memory table number them.
namespace memory_kind {
inline constexpr std::int16_t Flash = drive::kProgramMemory;
inline constexpr std::int16_t Ram = drive::kRam;
inline constexpr std::int16_t Eeprom = drive::kEeprom;
} // namespace memory_kind

inline constexpr std::size_t kMemoryKinds = drive::kProgramMemoryKinds;

// Section counts are 16-bit signed; a program with more sections is refused with the overflow
// error.
inline constexpr std::size_t kMaxSections = 32767;

// One section of a program, or (in the free-memory table) the free part of one memory kind:
// there Address is the next free address and Size the free bytes left.
struct SectionInfo {
    std::string Name;
    std::int16_t Kind = memory_kind::Flash;
    bool IsStart = false;
    bool IsDiscardable = false;
    std::int32_t Address = 0;
    std::int32_t Size = 0;

    friend bool operator==(const SectionInfo&, const SectionInfo&) = default;
};

// The section that a line of a program file declares: the line holds "SECTION " and after it
// "SIZE ". Only the text from the first "SECTION " on counts: the name is its second
// blank-separated word, the kind is FLASH for "CODE", else RAM for "RAM", else EEPROM for
// "EEPROM", else FLASH (plain case-sensitive substrings, the name included), "START" and
// "DISCARDABLE" set the flags anywhere, and the size is the number after "SIZE " rounded to
// an integer (halves to even) and up to even. Address is 0. Nothing for any other line.
// Throws the overflow error when the size does not fit 32 bits and "Invalid QLO file" (error
// 22) when it is below 0 once rounded to an integer.
std::optional<SectionInfo> ReadSectionHeader(std::string_view line);

// Where the header of the section called name starts in line: an occurrence of "SECTION "
// followed directly by the name (case-sensitive) and then a blank or the end of the line.
// Nothing when the line is not that section's header.
std::optional<std::size_t> FindSectionHeader(std::string_view line, std::string_view name);

// The first section whose name equals name ignoring case (ASCII letters), as an index into
// sections; nothing when there is none.
std::optional<std::size_t> FindSection(std::span<const SectionInfo> sections,
                                       std::string_view name);

// The 64 KB page of a 24-bit drive address (bits 16 to 23).
constexpr std::int32_t PageOf(std::int64_t address) {
    return static_cast<std::int32_t>((address & 0xFF0000) >> 16);
}

// Whether text equals other ignoring the case of ASCII letters.
bool EqualsIgnoringCase(std::string_view text, std::string_view other);

} // namespace vortan
