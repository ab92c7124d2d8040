#include "system_names_io.h"

#include "drive_map.h"
#include "exchange_outcome.h"
#include "file_create.h"
#include "link_error.h"
#include "name_cache.h"
#include "text_file.h"

#include <algorithm>

namespace vortan {

namespace {

// A zero-terminated name: the register's values are its bytes.
std::string NameAt(RegisterAccess& registers, std::int32_t reg, std::int32_t number) {
    std::string name;
    for (const RegisterValue& value : registers.ReadRegisters(reg, number))
        name.push_back(static_cast<char>(NumberOf(value)));
    return name;
}

std::int32_t FirstValue(RegisterAccess& registers, std::int32_t reg, std::int32_t count) {
    const auto& values = registers.ReadRegisters(reg, count);
    if (values.empty())
        throw platform::error(platform::Subscript);
    return platform::ToInt32(NumberOf(values.front()));
}

struct NameCounts {
    std::int32_t blocks = 0;
    std::int32_t variables = 0;
};

// The drive's own counts, the two short reads a fetch begins with. A drive that lacks a count
// register has none of that kind.
NameCounts DriveNameCounts(ProgramContext& c) {
    const auto count = [&](std::int32_t reg) {
        return std::max(IfPresent([&] { return FirstValue(c.registers, reg, 1); }).value_or(0), 0);
    };
    return {count(drive::kBlockCountRegister), count(drive::kVariableCountRegister)};
}

// Runs exchanges of the name lists: a lost reply is said as what it is, since the lists as far
// as they got would only end the load later on the first name missing.
template <typename Exchanges> auto NameExchanges(Exchanges&& exchanges) {
    try {
        return exchanges();
    } catch (const ServerError& e) {
        if (!e.lost())
            throw;
        throw LinkError::Lost(err::NoSystemNames,
                              linkErrorText(err::NoSystemNames) + " - " + e.description());
    }
}

// Both lists, one transaction per name.
void ReadNames(ProgramContext& c, SystemNames& names) {
    const auto [blocks, variables] = DriveNameCounts(c);
    names.Blocks.resize(static_cast<std::size_t>(blocks));
    names.SystemVariables.resize(static_cast<std::size_t>(variables));
    const double total = static_cast<double>(blocks) + variables;
    for (std::int32_t i = 0; i < blocks; ++i) {
        BlockInfo& block = names.Blocks[static_cast<std::size_t>(i)];
        block.Name = NameAt(c.registers, drive::kBlockNameRegister, i);
        block.Value = FirstValue(c.registers, drive::kBlockValueRegister, i);
        c.host.ReportProgress(i + 1, total);
        c.host.CheckCancel("");
    }
    for (std::int32_t i = 0; i < variables; ++i) {
        names.SystemVariables[static_cast<std::size_t>(i)] =
            NameAt(c.registers, drive::kVariableNameRegister, i);
        c.host.ReportProgress(blocks + i + 1, total);
        c.host.CheckCancel("");
    }
}

std::filesystem::file_time_type ModifiedOrEarliest(const std::filesystem::path& path) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    return error ? std::filesystem::file_time_type::min() : time;
}

} // namespace

void LoadSystemNames(ProgramContext& c, std::int32_t version, bool purge) {
    // A drive that lacks the identity register still has a cache name, that of type 0.
    const std::int32_t type =
        IfPresent([&] {
            return drive::DriveTypeNumber(c.registers.ReadRegister(drive::kIdentityRegister));
        }).value_or(0);
    try {
        const std::filesystem::path cache = c.appFolder / NameCacheFileName(type, version);
        const std::filesystem::path code = c.appFolder / NameCacheSystemCodeFileName(type, version);
        if (!std::filesystem::exists(cache) || purge ||
            ModifiedOrEarliest(cache) < ModifiedOrEarliest(code))
            FetchSystemNames(c, cache);
        else
            ReadSystemNamesFile(c, cache);
    } catch (const ServerError& e) {
        // What the line says and a cancel end the load; a drive without names does not.
        if (e.outcome() != LineOutcome::NotFromLine || IsLinkError(e, err::Cancelled))
            throw;
        c.line.Log().LogErrorString2File(e.what());
    } catch (const std::exception& e) {
        // The load goes on with what the lists hold; a program that needs a missing name
        // fails on it later. The trace keeps why.
        c.line.Log().LogErrorString2File(e.what());
    }
}

void FetchSystemNames(ProgramContext& c, const std::filesystem::path& path) {
    SystemNames& names = c.tables.Names;
    names.Blocks.clear();
    names.SystemVariables.clear();
    c.host.ReportStatus("Getting system names from drive", false);
    std::error_code ignored; // a cache that cannot be removed is replaced on saving
    std::filesystem::remove(path, ignored);
    NameExchanges([&] { ReadNames(c, names); });
    if (names.Blocks.empty() || names.SystemVariables.empty())
        throw LinkError(err::NoSystemNames);
    SaveSystemNames(c, path);
}

void ReadSystemNamesFile(ProgramContext& c, const std::filesystem::path& path) {
    // Why the cache is not used; empty while it may be.
    std::string distrust;
    try {
        c.tables.Names = {};
        SystemNamesReader reader;
        TextFile file;
        if (file.OpenFile(path.string())) {
            while (!file.EndOfFile()) {
                reader.AddLine(file.GetLine());
                c.host.CheckCancel("");
            }
        }
        c.tables.Names = reader.TakeNames();
        if (reader.PartialLines() > 0)
            distrust = std::to_string(reader.PartialLines()) + " line(s) cut short";
    } catch (const ServerError& e) {
        if (IsLinkError(e, err::Cancelled))
            throw;
        distrust = e.what();
    } catch (const std::exception& e) { // a file that cannot be read: the drive has the lists
        distrust = e.what();
    }
    const SystemNames& names = c.tables.Names;
    if (distrust.empty() && (names.Blocks.empty() || names.SystemVariables.empty()))
        distrust = "a list is empty";
    if (distrust.empty()) {
        // A line lost or added would shift every name after it: the counts must be the drive's.
        const NameCounts drive = NameExchanges([&] { return DriveNameCounts(c); });
        if (static_cast<std::size_t>(drive.blocks) != names.Blocks.size() ||
            static_cast<std::size_t>(drive.variables) != names.SystemVariables.size())
            distrust = std::to_string(names.Blocks.size()) + " blocks and " +
                       std::to_string(names.SystemVariables.size()) +
                       " variables where the drive has " + std::to_string(drive.blocks) + " and " +
                       std::to_string(drive.variables);
    }
    if (distrust.empty())
        return;
    c.line.Log().LogString2File("Name cache " + path.string() + ": " + distrust +
                                " - fetched again");
    FetchSystemNames(c, path);
}

void SaveSystemNames(ProgramContext& c, const std::filesystem::path& path) {
    if (WriteFileAtomically(path, FormatSystemNames(c.tables.Names)))
        c.host.ReportStatus("Unable to save system names", false);
}

} // namespace vortan
