// The body of one section of an open program file, line by line as the load sends it: the one
// reader of bodies for the load, its checks before sending and what shows a program's sizes.
#pragma once

#include "body_item.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vortan {

class TextFile;

// Calls onItem with the item of every body line of the section called name: the lines after
// the first line of the file in which "SECTION " is followed by the name as a whole word, up
// to and including the first ENDSECTION, or to the end of the file when there is none (the
// sections after it included). "Section not found - " + name (error 15) when no line holds
// its header. Leaves the read position after the last line read.
void ReadSectionBody(TextFile& file, const std::string& name,
                     const std::function<void(const BodyItem&)>& onItem);

// Encodes the body of section item by item at the address each item goes to (the section's
// address plus the bytes given before it, set on resolver), counting every item's bytes against
// the section's size before put gets them with the bytes of the section given so far. The one
// walk of the load's checks and of its send, so that they cannot disagree about what a section
// gives.
template <typename Resolver, typename Put>
void EncodeSectionBody(TextFile& file, const SectionInfo& section, Resolver& resolver, Put put) {
    SectionFill fill(section);
    ReadSectionBody(file, section.Name, [&](const BodyItem& item) {
        resolver.SetCurrentAddress(section.Address + fill.Used());
        const std::vector<std::uint8_t> bytes = EncodeBodyItem(item, section, resolver);
        fill.Add(bytes.size());
        put(std::span<const std::uint8_t>(bytes), fill.Used());
    });
}

} // namespace vortan
