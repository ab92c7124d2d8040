#include "send_program.h"

#include "allocation_plan.h"
#include "body_item.h"
#include "drive_map.h"
#include "item_encoding.h"
#include "link_error.h"
#include "memory_compare.h"
#include "operation_mode.h"
#include "operation_scope.h"
#include "program_check.h"
#include "program_registration.h"
#include "section_body.h"
#include "system_names_io.h"
#include "text_file.h"
#include "tokenizer.h"

#include <algorithm>
#include <cctype>

namespace vortan {

namespace {

constexpr std::int16_t kProgramBlockSize = 32;

void ReadFreeMemory(ProgramContext& c) {
    for (std::int16_t kind = 0; kind < static_cast<std::int16_t>(kMemoryKinds); ++kind) {
        const auto& values =
            c.registers.ReadRegisters(drive::kFreeMemoryRegister, drive::FreeMemorySelector(kind));
        if (values.size() < 2)
            throw platform::error(platform::Subscript);
        c.tables.FreeMemory[static_cast<std::size_t>(kind)] = FreeMemoryRange(
            kind, platform::ToInt32(NumberOf(values[0])), platform::ToInt32(NumberOf(values[1])));
    }
}

std::string Upper(std::string text) {
    for (char& ch : text)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// Every occurrence of keyword in the file names something the drive must have; checked before
// a single byte is sent, so a program that names what the drive lacks leaves it untouched.
template <typename Check>
void CheckReferences(ProgramContext& c, TextFile& file, std::string_view keyword, Check check) {
    for (std::int32_t at = file.Search(keyword, 0); at > 0;
         at = file.Search(keyword, static_cast<std::int32_t>(file.position()))) {
        const std::string line = file.GetLine();
        Tokenizer words(line, " ");
        words.Next(); // the keyword
        check(words.Next());
        c.host.CheckCancel("");
        if (file.EndOfFile())
            break;
    }
}

void CheckNames(ProgramContext& c, TextFile& file) {
    const SystemNames& names = c.tables.Names;
    CheckReferences(c, file, "VARID", [&](const std::string& name) {
        if (Upper(Trimmed(name)) == "SYSTEM.")
            throw LinkError::WithDetail(err::InvalidSystemVariableName, name);
        if (!FindSystemVariable(names, name))
            throw LinkError::WithDetail(err::VariableNotFound, name);
    });
    CheckReferences(c, file, "FUNCID", [&](const std::string& name) {
        if (!FindBlock(names, name))
            throw LinkError::WithDetail(err::BlockNotFound, name);
    });
}

template <typename Put>
void EncodeSection(ProgramContext& c, TextFile& file, const SectionInfo& section, Put put) {
    TableResolver resolver(c.tables.Sections, c.tables.FreeMemory, c.tables.Names);
    EncodeSectionBody(file, section, resolver,
                      [&](std::span<const std::uint8_t> bytes, std::int32_t given) {
                          put(bytes, given);
                          c.host.CheckCancel("");
                      });
}

struct SentSection {
    std::int32_t address;
    std::vector<std::uint8_t> bytes;
};

// Reads back what the sections gave and compares it before the program is registered: a
// program the drive holds damaged never runs.
void VerifySections(ProgramContext& c, const std::vector<SentSection>& sections) {
    c.host.ReportStatus(kVerifyingStatus, false);
    double total = 0;
    for (const SentSection& s : sections)
        total += static_cast<double>(s.bytes.size());
    double done = 0;
    if (total > 0)
        c.host.ReportProgress(0, total);
    MemoryComparison comparison;
    for (const SentSection& s : sections) {
        if (s.bytes.empty())
            continue;
        const std::vector<std::uint8_t> held =
            c.registers.ReadDriveMemory(s.address, static_cast<std::int64_t>(s.bytes.size()));
        comparison.Compare(static_cast<std::uint32_t>(s.address), s.bytes, held);
        done += static_cast<double>(s.bytes.size());
        c.host.ReportProgress(done, total);
        c.host.CheckCancel("");
    }
    if (const auto failure = comparison.Failure()) {
        c.line.Log().LogString2File("Verify: " + std::to_string(comparison.Differing()) +
                                    " bytes differ from the program");
        throw *failure;
    }
}

// A missing file is said plainly; one that is there but cannot be read says why.
void OpenProgramFile(TextFile& file, const std::string& fileName) {
    if (file.OpenFile(fileName))
        return;
    if (file.openError() == std::errc::no_such_file_or_directory)
        throw LinkError(err::FileNotFound);
    throw LinkError::WithDetail(err::FileNotFound,
                                " - " + fileName + ": " + file.openError().message());
}

} // namespace

std::size_t ScanSections(ProgramContext& c, TextFile& file) {
    c.tables.Sections = ReadSections(file, [&c] { c.host.CheckCancel(""); });
    return c.tables.Sections.size();
}

// Returns the bytes sent when the load verifies, else nothing.
std::vector<std::uint8_t> SendSection(ProgramContext& c, TextFile& file, std::size_t index,
                                      std::int64_t done, std::int64_t total) {
    const SectionInfo& section = c.tables.Sections.at(index);
    std::vector<std::uint8_t> sent;
    c.registers.ResetDriveMemory();
    c.registers.WriteDriveMemory(section.Address, {});
    EncodeSection(c, file, section, [&](std::span<const std::uint8_t> bytes, std::int32_t given) {
        if (!bytes.empty())
            c.registers.AppendDriveMemory(bytes);
        if (c.verify) // kept only for a read-back to compare with
            sent.insert(sent.end(), bytes.begin(), bytes.end());
        c.host.ReportProgress(static_cast<double>(given + done), static_cast<double>(total));
    });
    c.registers.FlushDriveMemory();
    return sent;
}

void CheckSection(ProgramContext& c, TextFile& file, std::size_t index) {
    EncodeSection(c, file, c.tables.Sections.at(index),
                  [](std::span<const std::uint8_t>, std::int32_t) {});
}

std::int16_t SendProgram(ProgramContext& c, const std::string& fileName, bool purge) {
    LogToFile& log = c.line.Log();
    c.host.ReportStatus("Loading " + fileName, false);
    // A failed load is told to the client only; its frames in the log show what happened.
    OperationScope scope(c.line, c.lineSetup.SavedSettings(),
                         {.purgeLog = true, .logFrames = true, .logFailure = false});
    // A file that cannot be read is refused before the drive hears anything.
    bool driveTouched = false;
    try {
        log.LogString2File("Loading " + fileName);
        TextFile file;
        OpenProgramFile(file, fileName);
        ScanSections(c, file);
        // What needs no drive is refused as program-info and the window refuse it, with the
        // same text, before the drive hears anything.
        CheckProgramWithoutDrive(file, c.tables.Sections, [&c] { c.host.CheckCancel(""); });
        driveTouched = true;
        c.lineSetup.PollDrive();
        const std::int32_t version =
            platform::ToInt32(c.registers.ReadRegister(drive::kSoftwareVersionRegister));
        LoadSystemNames(c, version, purge);
        c.host.ReportStatus("Loading " + fileName, false);
        ReadFreeMemory(c);
        const AllocationPlan plan = PlanAllocation(c.tables.Sections, c.tables.FreeMemory);
        for (std::size_t i = 0; i < c.tables.Sections.size(); ++i)
            c.tables.Sections[i].Address = plan.Addresses[i];
        c.tables.FreeMemory = plan.FreeMemory;
        CheckNames(c, file);
        // Every section is encoded once before the first byte goes out: a body that gives more
        // than its section's size, or an item that cannot be encoded, leaves the drive as it
        // was instead of half a program in it.
        for (const std::size_t i : plan.SendOrder)
            CheckSection(c, file, i);

        c.registers.BlockSize = kProgramBlockSize;
        std::int64_t done = 0;
        std::vector<SentSection> sent;
        for (const std::size_t i : plan.SendOrder) {
            sent.push_back(
                {c.tables.Sections[i].Address, SendSection(c, file, i, done, plan.Total)});
            done += c.tables.Sections[i].Size;
        }
        if (c.verify) {
            VerifySections(c, sent);
            c.host.ReportStatus("Loading " + fileName, false);
        }
        RegisterProgram(c, c.tables.Sections.front().Address);

        c.lineSetup.PollDrive();
        // Says what was proven: the read-back matched what was sent.
        const std::string loaded = fileName + (c.verify ? " loaded and verified" : " loaded");
        c.host.ReportStatus(loaded, false);
        log.LogString2File(loaded);
        return 0;
    } catch (const std::exception& e) {
        const auto* server = dynamic_cast<const ServerError*>(&e);
        if (server != nullptr && IsLinkError(*server, err::Cancelled))
            c.host.ReportStatus(CancelledText(OperationMode::SendProgram), false);
        else
            c.host.ReportStatus(std::string(kLoadProgramFailed) + e.what(), false);
        if (driveTouched)
            c.lineSetup.PollDrive();
        return -1;
    }
}

} // namespace vortan
