// libFuzzer target: arbitrary text read as a system code file (header line, then records)
// and as a bootstrap loader file, arbitrary bytes written as a record and read back, arbitrary
// ranges cut into pages. Nothing may crash or overrun, and what the writer makes the reader must
// take back as is.
#include "bootstrap_image.h"
#include "hex_range.h"
#include "hex_record.h"
#include "system_code_header.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace {

// Traps instead of using assert, so a broken rule stops the fuzzer with a crash on that input even
// where NDEBUG is set.
void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void readFile(std::string_view text) {
    vortan::HasEndRecord(text);
    vortan::BootstrapImage loader;
    bool first = true;
    while (!text.empty()) {
        // Without a line end find_first_of gives npos, which min turns into the whole rest. A CR
        // LF pair yields an extra empty line, which the record reader turns down as too short.
        const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
        const std::string_view line = text.substr(0, end);
        // On a last line without a line end, end + 1 would pass the end of the text, and
        // remove_prefix must not be given more than is left.
        text.remove_prefix(std::min(end + 1, text.size()));
        loader.AddLine(line);
        if (first) {
            first = false;
            // The drive type, 0 to 8, is taken from the line's length, so a saved input replays
            // the same way.
            if (vortan::ReadSystemCodeHeader(line))
                vortan::HeaderFitsDriveType(line, static_cast<int>(line.size() % 9));
            continue;
        }
        const auto record = vortan::ReadHexRecord(line);
        if (!record)
            continue;
        check(record->data.size() <= 255);
        // Only data records carry bytes; a base record hands over its digits as the base.
        check(record->kind == vortan::HexRecordKind::Data || record->data.empty());
    }
    // The stream has its fixed size whatever lines were added, even none.
    check(loader.Stream().size() == vortan::kBootstrapStreamSize);
}

void roundTrip(std::span<const std::uint8_t> data) {
    if (data.size() < 3)
        return;
    // Gives 0 to 5, so type 5, which the writer refuses, is tried too. Input bytes 06 12 34 make
    // type 0 at address 0x1234.
    const int type = data[0] % 6;
    const auto address = static_cast<std::uint32_t>(data[1] << 8 | data[2]);
    data = data.subspan(3, std::min<std::size_t>(data.size() - 3, 255));
    const std::string line = vortan::FormatHexRecord(type, address, data);
    // An empty line is a valid refusal: type 5, or 32 bytes of 0xFF.
    if (line.empty())
        return;
    const auto record = vortan::ReadHexRecord(line);
    check(record && record->checksumMatches);
    if (type == 0) {
        check(record->kind == vortan::HexRecordKind::Data && record->offset == address);
        check(std::equal(record->data.begin(), record->data.end(), data.begin(), data.end()));
    }
}

void splitRange(std::span<const std::uint8_t> data) {
    if (data.size() < 8)
        return;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::memcpy(&start, data.data(), 4);
    std::memcpy(&length, data.data() + 4, 4);
    // The sum is 64-bit, so a start near 0xFFFFFFFF does not wrap. A length that is a multiple of
    // 0x40000 gives end = start - 1, the empty range.
    const std::int64_t end = std::int64_t{start} + length % 0x40000 - 1;
    const auto pieces = vortan::SplitHexRange(start, end, 0);
    std::int64_t next = start;
    for (const auto& piece : pieces) {
        // Each piece must begin right after the one before, without gap or overlap.
        check(piece.start == next && piece.start <= piece.end && piece.end <= end);
        check(piece.start >> 16 == piece.page && piece.end >> 16 == piece.page);
        next = std::int64_t{piece.end} + 1;
    }
    // No pieces at all is right only for an empty range or one reaching past 32 bits.
    check(pieces.empty() ? end < start || end > 0xFFFFFFFF : next == end + 1);
    if (!pieces.empty())
        for (const auto& step : vortan::HexRecordSteps(pieces.back()))
            check(step.count >= 1 && step.count <= 32 && step.readCount % 2 == 0 &&
                  step.address + step.count - 1 <= pieces.back().end);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    readFile(std::string_view(reinterpret_cast<const char*>(data), size));
    roundTrip(input);
    splitRange(input);
    return 0;
}
