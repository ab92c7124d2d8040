// The checks of a program file that need no drive, run by the program load before it touches
// the drive's memory and by everything that shows a program without loading it (tesmark-cli
// program-info, the window's information line): one walk, so that what those show and what
// the load refuses cannot disagree.
#pragma once

#include "section_header.h"

#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace vortan {

class TextFile;

// The sections of an open program file, one header at most per line, in file order; onHeader
// is called after every header line read (the load checks for a cancel there). The overflow
// error beyond kMaxSections sections; "Invalid QLO file - two sections named " + name (error
// 22) for a second section whose name equals an earlier one ignoring case, as references find
// sections: its body and its references would be the first one's. The errors of
// ReadSectionHeader.
std::vector<SectionInfo> ReadSections(TextFile& file, const std::function<void()>& onHeader);

// Encodes the body of every section the load sends, as the load encodes it, with the
// addresses the allocation would give standing at 0 and every system variable and block name
// taken as known: what is left is what the drive cannot decide. "Invalid QLO file - not a
// program file" (error 22) when there is no section; "Section too large - " + name (39),
// "Section not found - " + name (15) for a reference that names no section, the overflow
// error for a value its encoder cannot take (BYTE 300, a number beyond a double), and the
// other errors of EncodeBodyItem and ReadSectionBody. onItem is called after every item.
void CheckProgramWithoutDrive(TextFile& file, std::span<const SectionInfo> sections,
                              const std::function<void()>& onItem);

// What a program load that failed shows before its error's description: the window shows a
// refusal of these checks with the same words.
inline constexpr std::string_view kLoadProgramFailed = "Error Loading Program - ";

} // namespace vortan
