/*
 * Keeps one small text file per device in a given folder and turns it into a record and back.
 * Writing formats the record and stores the text in one step; reading opens the file, collects its
 * text up to a limit, parses it and checks that the device named inside is the one asked for.
 * Writing, reading and removing build the path from the device string, so the same spelling must
 * be used each time. Failures come back as an error code or in `problem`; no record together with
 * an empty `problem` means that no file exists.
 */
#include "incomplete_download.h"

#include "file_create.h"
#include "number_reader.h"
#include "regular_file.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <unistd.h>

namespace vortan {

namespace {

constexpr std::string_view kFirstLine = "Tesmark incomplete download 1";
constexpr std::string_view kFilePrefix = "IncompleteDownload-";
constexpr std::string_view kFileSuffix = ".txt";
// A record is a few hundred bytes; anything much larger is not one of ours.
constexpr std::size_t kLargestRecord = 16 * 1024;
constexpr char kHex[] = "0123456789ABCDEF";

// The device as a file name: letters, digits, '.', '_' and '-' as they are, every other byte
// as %XX, so that two devices never share a file.
std::string FileNamePart(std::string_view device) {
    std::string name;
    for (const char c : device) {
        // Where char is signed, a byte from 0x80 up would be negative and index kHex out of range;
        // the cast prevents that.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || c == '.' || c == '_' || c == '-') {
            name += c;
        } else {
            // "/dev/ttyUSB0" becomes "%2Fdev%2FttyUSB0", so no device can name a subfolder. A '%'
            // in the device is itself written as %25, which keeps the mapping one-to-one.
            name += '%';
            name += kHex[byte >> 4];
            name += kHex[byte & 0xF];
        }
    }
    return name;
}

// A raw line break in a value would end its line early, and a raw backslash would look like an
// escape: "a\b" is written "a\x5Cb". An '=' may stay, because the parser splits at the first one
// only, and bytes from 0x80 up pass unchanged.
std::string EscapeValue(std::string_view value) {
    std::string text;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0xF];
        } else {
            text += c;
        }
    }
    return text;
}

std::optional<std::string> UnescapeValue(std::string_view text) {
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            value += text[i];
            continue;
        }
        // An escape takes four characters: backslash, 'x' and two digits. Since i is below the
        // size, the subtraction cannot wrap.
        if (text.size() - i < 4 || text[i + 1] != 'x')
            return std::nullopt;
        const int high = HexDigitValue(text[i + 2]);
        const int low = HexDigitValue(text[i + 3]);
        if (high < 0 || low < 0)
            return std::nullopt;
        value += static_cast<char>(high * 16 + low);
        // With the loop's own step this passes all four characters: "\x0A" gives 0 * 16 + 10, one
        // line feed.
        i += 3;
    }
    return value;
}

std::optional<std::int32_t> ParseNumber(std::string_view text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so "12a" is caught by the end
    // check; a number beyond 32 bits is reported through `error`.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// "2026-12-20T14:05": digits where the form has them.
bool HasTimeForm(std::string_view time) {
    // A '0' here stands for any digit and the other characters must match exactly. Only the shape
    // of the first 16 characters is checked, neither the ranges nor the seconds and zone that
    // follow.
    constexpr std::string_view form = "0000-00-00T00:00";
    if (time.size() < form.size())
        return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const bool digit = time[i] >= '0' && time[i] <= '9';
        if (form[i] == '0' ? !digit : time[i] != form[i])
            return false;
    }
    return true;
}

} // namespace

std::filesystem::path IncompleteDownloadFile(const std::filesystem::path& folder,
                                             std::string_view device) {
    return folder / (std::string(kFilePrefix) + FileNamePart(device) + std::string(kFileSuffix));
}

std::string FormatIncompleteDownload(const IncompleteDownload& record) {
    std::string text(kFirstLine);
    text += '\n';
    auto line = [&text](std::string_view key, std::string_view value) {
        text.append(key).append("=").append(EscapeValue(value)).append("\n");
    };
    line("device", record.device);
    if (record.identity)
        line("identity", std::to_string(*record.identity));
    if (record.softwareVersion)
        line("software", std::to_string(*record.softwareVersion));
    if (record.hardwareVersion)
        line("hardware", std::to_string(*record.hardwareVersion));
    line("file", record.file);
    line("time", record.time);
    return text;
}

std::optional<IncompleteDownload> ParseIncompleteDownload(std::string_view text,
                                                          std::string& problem) {
    problem.clear();
    const std::size_t firstEnd = text.find('\n');
    // The first line must end in a line feed, so a file cut off within it is refused.
    if (firstEnd == std::string_view::npos || text.substr(0, firstEnd) != kFirstLine) {
        problem = "not a record of an incomplete download";
        return std::nullopt;
    }
    IncompleteDownload record;
    bool device = false;
    bool file = false;
    bool time = false;
    for (std::size_t at = firstEnd + 1; at < text.size();) {
        std::size_t end = text.find('\n', at);
        // The last line may lack its line feed.
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty())
            continue;
        // A line without '=' and one with a broken escape both end up without a value. This comes
        // before the key is looked at, so even an unknown key needs a well-formed line.
        const std::size_t equals = line.find('=');
        const auto value = equals == std::string_view::npos
                               ? std::nullopt
                               : UnescapeValue(line.substr(equals + 1));
        if (!value) {
            // Escaped again, so that control characters in a damaged file don't reach the message
            // raw.
            problem = "damaged line \"" + EscapeValue(line) + "\"";
            return std::nullopt;
        }
        const std::string_view key = line.substr(0, equals);
        auto number = [&](std::optional<std::int32_t>& into) {
            into = ParseNumber(*value);
            return into.has_value();
        };
        bool good = true;
        if (key == "device") {
            record.device = *value;
            device = true;
        } else if (key == "file") {
            record.file = *value;
            file = true;
        } else if (key == "time") {
            record.time = *value;
            // A time of the wrong form clears both flags, and the line is then reported as
            // damaged.
            time = good = HasTimeForm(*value);
        } else if (key == "identity") {
            good = number(record.identity);
        } else if (key == "software") {
            good = number(record.softwareVersion);
        } else if (key == "hardware") {
            good = number(record.hardwareVersion);
        } // a key of a later version is passed over
        if (!good) {
            problem = "damaged line \"" + EscapeValue(line) + "\"";
            return std::nullopt;
        }
    }
    // The three numbers may be absent, as the writer leaves out what was not read. An empty file
    // name passes, an empty device does not.
    if (!device || !file || !time || record.device.empty()) {
        problem = "the device, the file or the time is missing";
        return std::nullopt;
    }
    return record;
}

std::string IncompleteDownloadTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::array<char, 64> text{};
    const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S%z", &local);
    return std::string(text.data(), n);
}

std::string ShownTime(std::string_view recordTime) {
    // The first 16 characters reach to the minute; a shorter text is taken whole, which is why the
    // next line checks the size before it looks at index 10.
    std::string shown(recordTime.substr(0, 16));
    if (shown.size() > 10 && shown[10] == 'T')
        shown[10] = ' ';
    return shown;
}

std::error_code WriteIncompleteDownload(const std::filesystem::path& folder,
                                        const IncompleteDownload& record) {
    return WriteFileAtomically(IncompleteDownloadFile(folder, record.device),
                               FormatIncompleteDownload(record));
}

std::error_code RemoveIncompleteDownload(const std::filesystem::path& folder,
                                         std::string_view device) {
    const std::filesystem::path path = IncompleteDownloadFile(folder, device);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return {errno, std::generic_category()};
    return {};
}

std::optional<IncompleteDownload> ReadIncompleteDownload(const std::filesystem::path& folder,
                                                         std::string_view device,
                                                         std::string& problem) {
    problem.clear();
    const std::filesystem::path path = IncompleteDownloadFile(folder, device);
    std::error_code error;
    const UniqueFd fd = OpenRegularFileForReading(path, error);
    if (!fd) {
        // A missing file is the normal case and leaves `problem` empty, which lets the caller tell
        // it from a file that cannot be opened.
        if (error != std::errc::no_such_file_or_directory)
            problem = path.string() + ": " + error.message();
        return std::nullopt;
    }
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            problem =
                path.string() + ": " + std::error_code(errno, std::generic_category()).message();
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
        // Checked after each chunk, so the text never grows past 16384 + 4096 bytes, however large
        // the file is.
        if (text.size() > kLargestRecord) {
            problem = path.string() + ": too large for a record of an incomplete download";
            return std::nullopt;
        }
    }
    auto record = ParseIncompleteDownload(text, problem);
    if (!record) {
        problem = path.string() + ": " + problem;
        return std::nullopt;
    }
    // File names are unique per device, so this catches a file that was copied or renamed to this
    // device's name.
    if (record->device != device) {
        problem =
            path.string() + ": the record of another device (" + EscapeValue(record->device) + ")";
        return std::nullopt;
    }
    return record;
}

} // namespace vortan
