#include "program_check.h"

#include "allocation_plan.h"
#include "body_item.h"
#include "link_error.h"
#include "section_body.h"
#include "text_file.h"

#include <string>
#include <unordered_set>

namespace vortan {

namespace {

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// What the drive decides stands at a value that every encoder takes: sections and free memory
// at 0 (unallocated), every name known as 0. A section's own existence needs no drive.
class PlaceholderResolver final : public ItemResolver {
public:
    // Keeps a view, so the sections must outlive the resolver.
    explicit PlaceholderResolver(std::span<const SectionInfo> sections) : sections_(sections) {}

    void SetCurrentAddress(std::int32_t address) { current_ = address; }

    std::optional<std::int32_t> SectionAddress(std::string_view name) const override {
        if (const auto i = FindSection(sections_, name))
            return sections_[*i].Address;
        return std::nullopt;
    }
    std::int32_t FreeAddress(std::int16_t) const override { return 0; }
    // This is the number 0, not an empty result, which would mean an unknown name.
    std::optional<std::size_t> SystemVariable(std::string_view) const override { return 0; }
    std::optional<std::int32_t> BlockValue(std::string_view) const override { return 0; }
    std::int32_t CurrentAddress() const override { return current_; }

private:
    std::span<const SectionInfo> sections_;
    std::int32_t current_ = 0;
};

} // namespace

std::vector<SectionInfo> ReadSections(TextFile& file, const std::function<void()>& onHeader) {
    std::vector<SectionInfo> sections;
    std::unordered_set<std::string> names;
    // One header at most per line: the search goes on from the line after the one read.
    for (std::int32_t at = file.Search("SECTION ", 0); at > 0;
         at = file.Search("SECTION ", static_cast<std::int32_t>(file.position()))) {
        // Reading the line also moves the file position past it, which is where the next search
        // starts. A line that merely contains the search text gives no section and is passed over.
        if (auto section = ReadSectionHeader(file.GetLine())) {
            // Tested before the append, so the list never grows beyond kMaxSections.
            if (sections.size() >= kMaxSections)
                throw platform::error(platform::Overflow);
            // insert reports false for a key already held; with lower-cased keys "Main" and "MAIN"
            // collide.
            if (!names.insert(LowerAscii(section->Name)).second)
                throw LinkError::WithDetail(err::InvalidProgramFile,
                                            " - two sections named " + section->Name);
            sections.push_back(std::move(*section));
        }
        if (onHeader)
            onHeader();
        if (file.EndOfFile())
            break;
    }
    return sections;
}

void CheckProgramWithoutDrive(TextFile& file, std::span<const SectionInfo> sections,
                              const std::function<void()>& onItem) {
    // Without this test an empty list would pass, as there would be no body to fail.
    if (sections.empty())
        throw LinkError::WithDetail(err::InvalidProgramFile, " - not a program file");
    PlaceholderResolver resolver(sections);
    // Sections left out of the sending list are not encoded, so errors in their bodies go
    // unreported here.
    for (const std::size_t i : SectionsToSend(sections))
        EncodeSectionBody(file, sections[i], resolver,
                          [&onItem](std::span<const std::uint8_t>, std::int32_t) {
                              if (onItem)
                                  onItem();
                          });
}

} // namespace vortan
