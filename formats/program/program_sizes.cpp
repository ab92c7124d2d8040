#include "program_sizes.h"

#include "allocation_plan.h"
#include "body_item.h"
#include "section_body.h"
#include "section_header.h"
#include "text_file.h"

#include <vector>

namespace vortan {

std::optional<ProgramSizes> ReadProgramSizes(std::string_view file) {
    TextFile reader;
    if (!reader.OpenFile(file))
        return std::nullopt;
    std::vector<SectionInfo> sections;
    // One header at most per line: the search goes on from the line after the one read.
    for (std::int32_t at = reader.Search("SECTION ", 0); at > 0;
         at = reader.Search("SECTION ", static_cast<std::int32_t>(reader.position()))) {
        if (auto section = ReadSectionHeader(reader.GetLine()))
            sections.push_back(std::move(*section));
        if (reader.EndOfFile())
            break;
    }
    // The sections the load would send must hold what their bodies give, names counted at
    // the width they are sent with: the load refuses the file otherwise.
    for (const std::size_t i : SectionsToSend(sections)) {
        SectionFill fill(sections[i]);
        ReadSectionBody(reader, sections[i].Name,
                        [&fill](const BodyItem& item) { fill.Add(ItemWidth(item)); });
    }
    ProgramSizes sizes;
    sizes.sections = static_cast<std::int32_t>(sections.size());
    for (const SectionInfo& section : sections) {
        if (section.IsStart || !section.IsDiscardable) {
            if (section.Kind == memory_kind::Flash)
                sizes.code += section.Size;
            else if (section.Kind == memory_kind::Ram)
                sizes.ram += section.Size;
        }
    }
    return sizes;
}

} // namespace vortan
