#include "system_names_io.h"

#include "drive_map.h"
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

std::filesystem::file_time_type ModifiedOrEarliest(const std::filesystem::path& path) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    return error ? std::filesystem::file_time_type::min() : time;
}

} // namespace

void LoadSystemNames(ProgramContext& c, std::int32_t version, bool purge) {
    try {
        std::int32_t type = 0;
        try {
            type = drive::DriveTypeNumber(c.registers.ReadRegister(drive::kIdentityRegister));
        } catch (const ServerError&) { // an unknown type still has a cache name
        }
        const std::filesystem::path cache = c.appFolder / NameCacheFileName(type, version);
        const std::filesystem::path code = c.appFolder / NameCacheSystemCodeFileName(type, version);
        if (!std::filesystem::exists(cache) || purge ||
            ModifiedOrEarliest(cache) < ModifiedOrEarliest(code))
            FetchSystemNames(c, cache);
        else
            ReadSystemNamesFile(c, cache);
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
    const std::int32_t blocks = FirstValue(c.registers, drive::kBlockCountRegister, 1);
    const std::int32_t variables = FirstValue(c.registers, drive::kVariableCountRegister, 1);
    names.Blocks.resize(static_cast<std::size_t>(std::max(blocks, 0)));
    names.SystemVariables.resize(static_cast<std::size_t>(std::max(variables, 0)));
    std::error_code ignored; // a cache that cannot be removed is replaced on saving
    std::filesystem::remove(path, ignored);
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
    if (blocks <= 0 || variables <= 0)
        throw LinkError(err::NoSystemNames);
    SaveSystemNames(c, path);
}

void ReadSystemNamesFile(ProgramContext& c, const std::filesystem::path& path) {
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
        if (c.tables.Names.Blocks.empty() || c.tables.Names.SystemVariables.empty())
            FetchSystemNames(c, path);
    } catch (const std::exception&) {
        FetchSystemNames(c, path);
    }
}

void SaveSystemNames(ProgramContext& c, const std::filesystem::path& path) {
    if (WriteFileAtomically(path, FormatSystemNames(c.tables.Names)))
        c.host.ReportStatus("Unable to save system names", false);
}

} // namespace vortan
