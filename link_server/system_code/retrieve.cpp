#include "retrieve.h"

#include "block_retry.h"
#include "download.h"
#include "drive_family.h"
#include "exchange_outcome.h"
#include "file_create.h"
#include "hex_range.h"
#include "hex_record.h"
#include "modbus_rtu.h"
#include "operation_failure.h"
#include "read_speed.h"
#include "regular_file.h"
#include "system_code_header.h"

#include <QDate>
#include <QLocale>
#include <cstdio>

namespace vortan {

namespace {

constexpr std::int32_t kSystemCodeRecord = drive::FreeMemorySelector(drive::kSystemCodeEnd);
constexpr std::int64_t kDefaultRangeAEnd = 0xDFFF;
constexpr std::int64_t kRangeBStart = 0x10000;
constexpr std::int64_t kRangeCEnd = 0x3FFFF;
constexpr std::int64_t kRangeAProgress = 0xE000;
constexpr std::int64_t kBytesBeyondRanges = 253953; // 0xE000 + 0x40000 - 0x10000 + 1
constexpr std::size_t kWriteChunk = 64 * 1024;

// The file while it is written: a name of its own ("TEMP-" six letters or digits ".HEX"), so
// that read-backs from several drives into one folder never share one, locked while it is
// written. Lines are gathered and written in chunks; the file goes away unless it is committed
// under its final name.
class TemporaryHexFile {
public:
    explicit TemporaryHexFile(const std::filesystem::path& folder) : file_(Create(folder)) {}

    void WriteLine(std::string_view line) {
        pending_.append(line).append("\r\n");
        if (pending_.size() >= kWriteChunk)
            Flush();
    }

    void Commit(const std::filesystem::path& target) {
        Flush();
        if (const std::error_code error = file_.Commit(target))
            throw platform::error(platform::FileAccess, target.string() + ": " + error.message());
    }

private:
    static HeldTemporaryFile Create(const std::filesystem::path& folder) {
        // Left by a server that was killed while it read back; one being written stays.
        RemoveAbandonedTemporaries(folder, kTemporaryHexPrefix, kTemporaryHexSuffix);
        std::error_code error;
        HeldTemporaryFile file(folder, kTemporaryHexPrefix, kTemporaryHexSuffix, error);
        if (error) {
            const std::string pattern =
                std::string(kTemporaryHexPrefix) + "XXXXXX" + kTemporaryHexSuffix;
            throw platform::error(platform::FileAccess,
                                  (folder / pattern).string() + ": " + error.message());
        }
        return file;
    }

    void Flush() {
        if (const std::error_code error = WriteAll(file_.fd(), pending_))
            throw platform::error(platform::FileAccess,
                                  file_.path().string() + ": " + error.message());
        pending_.clear();
    }

    HeldTemporaryFile file_;
    std::string pending_;
};

std::string Tenths(const QLocale& locale, std::int32_t value, char format) {
    const int precision = format == 'f' ? 1 : QLocale::FloatingPointShortest;
    return locale.toString(value / 10.0, format, precision).toStdString();
}

std::string HeaderLine(std::int32_t driveType, std::int32_t version, std::int32_t lowest,
                       std::int32_t highest) {
    const QLocale locale = QLocale::system();
    SystemCodeHeaderTexts texts;
    texts.version = Tenths(locale, version, 'f');
    texts.lowestHardware = Tenths(locale, lowest, 'f');
    texts.highestHardware = Tenths(locale, highest, 'f');
    texts.versionGeneral = Tenths(locale, version, 'g');
    texts.date = locale.toString(QDate::currentDate(), "d MMM yyyy").toStdString();
    return BuildSystemCodeHeader(driveType, texts);
}

std::int64_t Number(const RegisterValue& value) {
    return static_cast<std::int64_t>(NumberOf(value));
}

const RegisterValue& ValueAt(const std::vector<RegisterValue>& values, std::size_t i) {
    if (i >= values.size())
        throw platform::error(platform::Subscript);
    return values[i];
}

void WriteHexRange(SystemCodeContext& c, std::int64_t start, std::int64_t end,
                   TemporaryHexFile& file, std::int64_t progressStart, std::int64_t total) {
    for (const HexPagePiece& piece : SplitHexRange(start, end, progressStart)) {
        file.WriteLine(PageAddressRecord(piece.page));
        for (const HexRecordStep& step : HexRecordSteps(piece)) {
            std::vector<std::uint8_t> bytes = c.registers.ReadDriveMemory(step.address, step.count);
            // A range of odd length reads one byte more, a whole register; past the flash's last
            // byte that byte is no code of the drive's, and a file holding it could not be
            // sent back.
            if (step.address + bytes.size() > kRangeCEnd + 1)
                bytes.resize(static_cast<std::size_t>(kRangeCEnd + 1 - step.address));
            const std::string record = FormatHexRecord(0, step.address, bytes);
            if (!record.empty())
                file.WriteLine(record);
            c.host.ReportProgress(static_cast<double>(step.progress), static_cast<double>(total));
            c.host.CheckCancel("");
        }
    }
}

// The two words at 0x10000 where the system code's end is kept. Every window read moves the
// drive's pointer on, so a read whose answer was lost is repeated only after the pointer is
// set again; a refusal passes on, and so does the line error after three lost reads.
std::vector<RegisterValue> ReadSystemCodeEndWords(SystemCodeContext& c) {
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        const std::int32_t systemCodeEnd[] = {1, 0};
        c.registers.WriteRegisters(drive::kMemoryPointerRegister, systemCodeEnd);
        try {
            const std::vector<std::uint8_t> bytes = c.line.ModbusTransaction(
                modbus::kReadHolding, drive::kMemoryWindowRegister, 2, {}, 0);
            return DecodeRegisterValues(drive::kMemoryWindowRegister, 2, bytes);
        } catch (const ServerError& e) {
            if (!e.lost() || attempt >= kAttempts)
                throw;
        }
    }
}

// The temporary file is gone by now: the file object removed it on the way out.
std::int16_t Failed(SystemCodeContext& c, OperationScope& scope, const ServerError& error) {
    scope.LogFailure(error);
    return ReportOrRaise(c, error, OperationMode::GetSystemCode,
                         CancelledText(OperationMode::GetSystemCode),
                         "Error getting system code - ");
}

} // namespace

std::string SystemCodeFileNameFor(std::int32_t driveType, std::int32_t version) {
    if (auto name = SystemCodeFileName(driveType, version))
        return *name;
    throw LinkError::WithDetail(err::NoSystemCodeFileName, std::to_string(driveType));
}

std::int16_t RetrieveSystemCode(SystemCodeContext& c) {
    // The log and its frame logging stay as they are: as a step of clearing all programs the
    // read-back must not empty what came before it.
    OperationScope scope(c.line, c.lineSetup.SavedSettings(), {});
    ReadSpeed speed(c);
    try {
        c.host.ReportStatus("Retrieving system code", false);
        const auto version =
            static_cast<std::int32_t>(c.registers.ReadRegister(drive::kSoftwareVersionRegister));
        const std::vector<RegisterValue> hardware =
            c.registers.ReadRegisters(drive::kHardwareRangeRegister, 1);
        const auto lowest = static_cast<std::int32_t>(Number(ValueAt(hardware, 0)));
        const auto highest = static_cast<std::int32_t>(Number(ValueAt(hardware, 1)));
        const std::int32_t type =
            drive::DriveTypeNumber(c.registers.ReadRegister(drive::kIdentityRegister));
        // Refused before anything is read: the code could not be stored under a name.
        const std::string finalName = SystemCodeFileNameFor(type, version);
        // A folder or a device under that name would take no file; found out before the
        // reading rather than at its end.
        if (const std::error_code error = CheckReplaceableByFile(c.appFolder / finalName))
            throw platform::error(platform::FileAccess,
                                  (c.appFolder / finalName).string() + ": " + error.message());

        TemporaryHexFile file(c.appFolder);
        file.WriteLine(HeaderLine(type, version, lowest, highest));
        speed.Raise();
        c.host.ReportStatus("Retrieving system code", false);

        const std::vector<RegisterValue> end = ReadSystemCodeEndWords(c);
        const std::int64_t e2 = Number(ValueAt(end, 0)) + 65536 * Number(ValueAt(end, 1)) - 1;
        // Blank flash there (no system code) reads as an end near 4 GiB: days of reading on
        // the line for a file that could hold nothing the drive has.
        if (e2 > kRangeCEnd) {
            char held[24];
            std::snprintf(held, sizeof held, "0x%llX", static_cast<unsigned long long>(e2 + 1));
            throw LinkError::WithDetail(err::SystemCodeEndBeyondFlash, held);
        }
        const std::vector<RegisterValue> free = c.registers.ReadRegisters(
            drive::kFreeMemoryRegister, drive::FreeMemorySelector(drive::kProgramMemory));
        const std::int64_t c0 = Number(ValueAt(free, 1)) + 1;
        const std::int64_t total = e2 - c0 + kBytesBeyondRanges;

        // Older drives keep no record and refuse it: the usual end. A lost reply is no such
        // refusal; it fails the read-back rather than cut the file short.
        std::int64_t e1 = kDefaultRangeAEnd;
        if (const auto code = IfPresent([&] {
                return c.registers.ReadRegisters(drive::kFreeMemoryRegister, kSystemCodeRecord);
            }))
            e1 = Number(ValueAt(*code, 0)) + 65536 * Number(ValueAt(*code, 1));
        WriteHexRange(c, 0, e1, file, 0, total);
        WriteHexRange(c, kRangeBStart, e2, file, kRangeAProgress, total);
        WriteHexRange(c, c0, kRangeCEnd, file, e2 - 8192, total);
        file.WriteLine(FormatHexRecord(1, 0, {}));
        speed.Restore();
        file.Commit(c.appFolder / finalName);
        c.writtenFile = c.appFolder / finalName;

        c.host.ReportStatus("System code retrieved", false);
        c.line.Log().LogString2File("System code retrieved");
        return 0;
    } catch (const std::exception& e) {
        speed.Restore();
        return Failed(c, scope, AsServerError(e));
    }
}

} // namespace vortan
