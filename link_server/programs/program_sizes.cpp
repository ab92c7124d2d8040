#include "program_sizes.h"

#include "cls_file.h"
#include "section_header.h"

namespace vortan {

std::optional<ProgramSizes> ReadProgramSizes(std::string_view file) {
    clsFile reader;
    if (!reader.OpenFile(file))
        return std::nullopt;
    ProgramSizes sizes;
    // One header at most per line: the search goes on from the line after the one read.
    for (std::int32_t at = reader.Search("SECTION ", 0); at > 0;
         at = reader.Search("SECTION ", static_cast<std::int32_t>(reader.position()))) {
        const auto section = ReadSectionHeader(reader.GetLine());
        if (section && (section->IsStart || !section->IsDiscardable)) {
            if (section->Kind == memory_kind::Flash)
                sizes.code += section->Size;
            else if (section->Kind == memory_kind::Ram)
                sizes.ram += section->Size;
        }
        if (reader.EndOfFile())
            break;
    }
    return sizes;
}

} // namespace vortan
