// libFuzzer target: arbitrary bytes cut into physical lines in chunks of any size and checked
// as a system code file and as a bootstrap loader file, arbitrary bytes written as a record and
// read back, arbitrary ranges cut into pages. Nothing may crash or overrun; the lines must be
// those a plain scan of the whole text finds, held no longer than the splitter promises; what
// the system code check passes lies inside the flash; what the writer makes the reader must
// take back as is.
#include "bootstrap_image.h"
#include "hex_file_check.h"
#include "hex_lines.h"
#include "hex_range.h"
#include "hex_record.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

struct PlainLine {
    std::string_view text;
    int endLength;
};

// The physical lines as one scan over the whole text finds them.
std::vector<PlainLine> plainLines(std::string_view text) {
    std::vector<PlainLine> lines;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
        int endLength = 0;
        if (end < text.size())
            endLength = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
        lines.push_back({text.substr(0, end), endLength});
        text.remove_prefix(end + static_cast<std::size_t>(endLength));
    }
    return lines;
}

class FileChecks {
public:
    explicit FileChecks(std::string_view text) : plain_(plainLines(text)) {}

    // Returns false once no more lines may come.
    bool take(const vortan::HexLine& line) {
        check(next_ < plain_.size() && line.number == static_cast<std::int64_t>(next_) + 1);
        const PlainLine& plain = plain_[next_++];
        const bool record = !plain.text.empty() && plain.text.front() == ':';
        if (line.overlong) {
            check(record && plain.text.size() > vortan::kLongestRecordLine);
            check(line.text == plain.text.substr(0, vortan::kLongestRecordLine + 1));
        } else {
            check(line.length == static_cast<std::int64_t>(plain.text.size()));
            check(line.endLength == plain.endLength);
            const std::size_t kept = record             ? plain.text.size()
                                     : line.number == 1 ? vortan::kHeaderKept
                                                        : 0;
            check(line.text == plain.text.substr(0, kept));
        }
        if (systemCode_) {
            try {
                if (const auto data = systemCode_->Take(line))
                    check(!data->bytes.empty() && data->address + data->bytes.size() <= 0x40000);
            } catch (const vortan::HexFileFault& fault) {
                check(fault.line() == line.number);
                systemCode_.reset();
            }
        }
        if (loader_) {
            try {
                if (const auto data = loader_->Take(line))
                    image_.Add(data->address, data->bytes);
            } catch (const vortan::HexFileFault&) {
                loader_.reset();
            }
        }
        return !line.overlong;
    }

    void finish() {
        check(next_ == plain_.size());
        for (auto* file : {&systemCode_, &loader_}) {
            try {
                if (*file)
                    (*file)->Finish();
            } catch (const vortan::HexFileFault& fault) {
                check(fault.line() == 0);
            }
        }
        check(image_.Stream().size() == drive::kBootstrapStreamSize);
    }

private:
    std::vector<PlainLine> plain_;
    std::size_t next_ = 0;
    std::optional<vortan::HexFileCheck> systemCode_{vortan::kSystemCodeFileRules};
    std::optional<vortan::HexFileCheck> loader_{vortan::kBootstrapFileRules};
    vortan::BootstrapImage image_;
};

void readFile(std::string_view text, std::size_t chunkSize) {
    FileChecks checks(text);
    vortan::HexLineSplitter splitter;
    while (!text.empty()) {
        std::string_view chunk = text.substr(0, chunkSize);
        text.remove_prefix(chunk.size());
        while (const auto line = splitter.Next(chunk))
            if (!checks.take(*line))
                return;
        check(chunk.empty());
    }
    if (const auto line = splitter.Finish())
        if (!checks.take(*line))
            return;
    checks.finish();
}

void roundTrip(std::span<const std::uint8_t> data) {
    if (data.size() < 3)
        return;
    const int type = data[0] % 6;
    const auto address = static_cast<std::uint32_t>(data[1] << 8 | data[2]);
    data = data.subspan(3, std::min<std::size_t>(data.size() - 3, 255));
    const std::string line = vortan::FormatHexRecord(type, address, data);
    if (line.empty())
        return;
    check(line.size() <= vortan::kLongestRecordLine);
    const auto read = vortan::ReadHexRecord(line);
    check(read.record.has_value() == read.fault.empty());
    check(read.record || type != vortan::hex_type::Data);
    if (read.record) {
        check(read.record->type == type && read.record->offset == address);
        check(std::equal(read.record->data.begin(), read.record->data.end(), data.begin(),
                         data.end()));
    }
}

void splitRange(std::span<const std::uint8_t> data) {
    if (data.size() < 8)
        return;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::memcpy(&start, data.data(), 4);
    std::memcpy(&length, data.data() + 4, 4);
    const std::int64_t end = std::int64_t{start} + length % 0x40000 - 1;
    const auto pieces = vortan::SplitHexRange(start, end, 0);
    std::int64_t next = start;
    for (const auto& piece : pieces) {
        check(piece.start == next && piece.start <= piece.end && piece.end <= end);
        check(piece.start >> 16 == piece.page && piece.end >> 16 == piece.page);
        next = std::int64_t{piece.end} + 1;
    }
    check(pieces.empty() ? end < start || end > 0xFFFFFFFF : next == end + 1);
    if (!pieces.empty())
        for (const auto& step : vortan::HexRecordSteps(pieces.back()))
            check(step.count >= 1 && step.count <= 32 && step.readCount % 2 == 0 &&
                  step.address + step.count - 1 <= pieces.back().end);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    readFile(text, text.size() + 1);
    // Chunks of a size the input picks, so line ends fall across chunk boundaries.
    readFile(text, size == 0 ? 1 : 1 + data[0] % 61);
    roundTrip(input);
    splitRange(input);
    return 0;
}
