// The name cache file: the drive's block and system variable names of one drive type and
// system code version, kept so that they are fetched from the drive only once. Text only here;
// the file itself is read and written by the program load.
#pragma once

#include "system_names.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vortan {

// The cache file's name: the prefix of the drive family (empty for types without one), the
// software version with at least two digits, ".DAT" (7710QF05.DAT, 23.DAT).
std::string NameCacheFileName(int driveType, int version);

// The system code file that the cache is compared with: the same name with ".HEX".
std::string NameCacheSystemCodeFileName(int driveType, int version);

// The file's text, lines ended by CR LF: "[BLOCKS]", name TAB value per block, an empty line,
// "[SYSVARS]", name TAB per variable.
std::string FormatSystemNames(const SystemNames& names);

// Reads a cache file line by line, leniently: "[" name "]" opens a section (any case); other
// lines count only with a separator (tabs if the line holds one, else commas): in BLOCKS the
// name and the value, in SYSVARS the name. Lines before a section, in other sections or
// without a separator are ignored. Fed one line at a time so that the caller can check for a
// cancel between lines.
class SystemNamesReader {
public:
    // One line, without its line end. A block value that is not a 32-bit signed decimal
    // integer is the type-mismatch error, or the overflow error when it is too large.
    void AddLine(std::string_view line);
    const SystemNames& Names() const { return names_; }
    // Lines of a list that were left out for want of a separator: a line cut short, which the
    // program load takes as a cache not to trust.
    std::size_t PartialLines() const { return partialLines_; }
    SystemNames TakeNames() { return std::move(names_); }

private:
    SystemNames names_;
    std::string section_;
    std::size_t partialLines_ = 0;
};

// The whole text through SystemNamesReader, lines ended by any run of CR and LF.
SystemNames ReadSystemNames(std::string_view text);

} // namespace vortan
