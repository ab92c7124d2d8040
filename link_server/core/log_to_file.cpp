#include "log_to_file.h"

#include "escaped_text.h"

#include <QDateTime>
#include <QLocale>
#include <array>
#include <cstdio>
#include <sys/stat.h>

namespace vortan {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// A batch this large goes out at once: a few hundred frames, one write.
constexpr std::size_t kLargestBatch = 64 * 1024;

// The system's long time format keeps the seconds a trace needs but ends in the time zone
// on most locales; the zone ('t' outside quotes) is dropped.
QString timeFormatWithoutZone(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u't')
            result.append(c);
    }
    return result.trimmed();
}

std::string headerLine() {
    const QLocale locale = QLocale::system();
    // One reading of the clock, so that a log opened at midnight never pairs one day's
    // date with the next day's time.
    const QDateTime now = QDateTime::currentDateTime();
    const QString stamp = locale.toString(now.date(), QLocale::ShortFormat) + u' ' +
                          locale.toString(now.time(), timeFormatWithoutZone(locale));
    // The log holds one byte per character, like every other text file of the server.
    return "Tesmark Log file Opened " + stamp.toLatin1().toStdString();
}

} // namespace

LogToFile::LogToFile(std::filesystem::path folder, std::string fileName)
    : folder_(std::move(folder)), fileName_(std::move(fileName)) {
    OpenLogFile();
}

LogToFile::~LogToFile() {
    Flush();
}

void LogToFile::OpenLogFile() {
    file_.reset();
    std::error_code error;
    file_ = CreateForWriting(path(), error);
    if (file_) {
        offReason_.clear();
        write(headerLine() + std::string(kLineEnd));
        return;
    }
    std::string reason = path().string() + ": " + error.message();
    // Each operation opens the log again: the same reason is said once.
    if (reason != offReason_)
        std::fprintf(stderr, "VortanLink: no log - %s\n", EscapeControlCharacters(reason).c_str());
    offReason_ = std::move(reason);
}

std::filesystem::path LogToFile::keptPath(int n) const {
    const std::filesystem::path name(fileName_);
    return folder_ / (name.stem().string() + "." + std::to_string(n) + name.extension().string());
}

void LogToFile::KeepCurrentLog() {
    // The current trace is kept only while the file under its name is still the one this
    // object writes: a file put there by someone else is not ours to move.
    if (!file_ || !IsOpenFileAt(file_.get(), path()))
        return;
    file_.reset();
    for (int n = kKeptLogs - 1; n >= 1; --n) {
        const std::filesystem::path from = keptPath(n);
        struct stat kept {};
        if (::lstat(from.c_str(), &kept) == 0 && S_ISREG(kept.st_mode))
            ::rename(from.c_str(), keptPath(n + 1).c_str());
    }
    ::rename(path().c_str(), keptPath(1).c_str());
}

void LogToFile::PurgeLogFile() {
    // Lines still waiting belong to the trace being kept.
    Flush();
    KeepCurrentLog();
    OpenLogFile();
}

void LogToFile::Flush() {
    if (batch_.empty())
        return;
    write(batch_);
    batch_.clear();
}

void LogToFile::write(std::string_view text) {
    // A failed write (a full disk) loses this entry only; later ones are tried again.
    [[maybe_unused]] const std::error_code ignored = WriteAll(file_.get(), text);
}

void LogToFile::LogByteArray2File(bool reply, std::span<const std::uint8_t> data) {
    if (!isOpen())
        return;
    static constexpr std::array<char, 16> kHex{'0', '1', '2', '3', '4', '5', '6', '7',
                                               '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string entry = reply ? "<<<<  " : ">>>>  ";
    if (!data.empty()) {
        for (const std::uint8_t byte : data) {
            entry.push_back(kHex[byte >> 4]);
            entry.push_back(kHex[byte & 0x0F]);
            entry.push_back(' ');
        }
        entry += kLineEnd;
        if (reply)
            entry += kLineEnd;
    }
    const bool started = batch_.empty();
    batch_ += entry;
    if (batch_.size() >= kLargestBatch)
        Flush();
    else if (started && batchStarted_)
        batchStarted_();
}

// A text may carry a file name with a line break or other control characters in it: escaped,
// so that every entry stays one line of the trace.
void LogToFile::LogString2File(std::string_view text) {
    if (!isOpen())
        return;
    Flush();
    write(EscapeControlCharacters(text) + std::string(kLineEnd));
}

void LogToFile::LogErrorString2File(std::string_view errorText) {
    if (!isOpen())
        return;
    Flush();
    write("**** Error - " + EscapeControlCharacters(errorText) + " ****" + std::string(kLineEnd) +
          std::string(kLineEnd));
}

} // namespace vortan
