/*
 * Walks one named section's body and hands each decoded line to a callback. FindHeader has to run
 * first: it leaves the read position where the body starts, or throws before the callback has seen
 * anything.
 */
#include "section_body.h"

#include "link_error.h"
#include "section_header.h"
#include "text_file.h"

namespace vortan {

namespace {

// Moves the read position to the line after the section's own header.
void FindHeader(TextFile& file, const std::string& name) {
    const std::string header = "SECTION " + name;
    for (std::int32_t at = file.Search(header, 0); at > 0;
         at = file.Search(header, static_cast<std::int32_t>(file.position()))) {
        // A text hit may belong to a longer name: searching for A also stops at "SECTION AB",
        // which FindSectionHeader rejects.
        const std::string line = file.GetLine();
        if (FindSectionHeader(line, name) == std::size_t{0})
            return;
        if (file.EndOfFile())
            break;
    }
    throw LinkError::WithDetail(err::SectionNotFound, name);
}

} // namespace

void ReadSectionBody(TextFile& file, const std::string& name,
                     const std::function<void(const BodyItem&)>& onItem) {
    FindHeader(file, name);
    while (!file.EndOfFile()) {
        const BodyItem item = ReadBodyItem(file.GetLine());
        onItem(item);
        if (item.Kind == ItemKind::EndSection)
            break;
    }
}

} // namespace vortan
