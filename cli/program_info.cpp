#include "program_info.h"

#include "cls_file.h"
#include "link_error.h"
#include "options.h"
#include "section_header.h"

#include <cstdio>

namespace cli {

std::optional<ProgramSizes> readProgramSizes(std::string_view file) {
    vortan::clsFile reader;
    if (!reader.OpenFile(file))
        return std::nullopt;
    ProgramSizes sizes;
    // One header at most per line: the search goes on from the line after the one read.
    for (std::int32_t at = reader.Search("SECTION ", 0); at > 0;
         at = reader.Search("SECTION ", static_cast<std::int32_t>(reader.position()))) {
        const auto section = vortan::ReadSectionHeader(reader.GetLine());
        if (section && (section->IsStart || !section->IsDiscardable)) {
            if (section->Kind == vortan::memory_kind::Flash)
                sizes.code += section->Size;
            else if (section->Kind == vortan::memory_kind::Ram)
                sizes.ram += section->Size;
        }
        if (reader.EndOfFile())
            break;
    }
    return sizes;
}

std::string formatProgramSizes(const ProgramSizes& sizes) {
    return "Code " + std::to_string(sizes.code) + " bytes, RAM " + std::to_string(sizes.ram) +
           " bytes";
}

int runProgramInfo(const std::string& file) {
    try {
        const auto sizes = readProgramSizes(file);
        if (!sizes) {
            std::fprintf(stderr, "tesmark-cli: %s: no such file, or not readable\n", file.c_str());
            return kExitFailed;
        }
        std::printf("%s\n", formatProgramSizes(*sizes).c_str());
        return kExitOk;
    } catch (const std::exception& e) { // a size beyond 32 bits, or a read failing midway
        std::fprintf(stderr, "tesmark-cli: %s: %s\n", file.c_str(), e.what());
        return kExitFailed;
    }
}

} // namespace cli
