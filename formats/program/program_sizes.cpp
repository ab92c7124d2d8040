#include "program_sizes.h"

#include "program_check.h"
#include "text_file.h"

#include <vector>

namespace vortan {

std::optional<ProgramSizes> ReadProgramSizes(std::string_view file) {
    TextFile reader;
    if (!reader.OpenFile(file))
        return std::nullopt;
    const std::vector<SectionInfo> sections = ReadSections(reader, {});
    // Sizes of a file the load refuses would mislead: the load's own checks come first.
    CheckProgramWithoutDrive(reader, sections, {});
    ProgramSizes sizes;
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
