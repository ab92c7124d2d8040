// Plain text trace of the link server's work. Logging never disturbs the work: a file that
// cannot be created (a symbolic link planted under its name included: it is never followed;
// a pipe, a device or a folder there, never waited on) turns logging off until the next
// successful PurgeLogFile, saying why once on standard error, and write errors are ignored.
// PurgeLogFile keeps the trace it replaces as <name>.1.log, the older kept ones moving down to
// <name>.9.log and the oldest dropped, so that a failed flash's record survives the next
// operations; a new log object replaces the current file only.
// Text entries and errors go to the file at once so a reader or a crash keeps them. Frame
// lines, one per request and reply, wait in memory and go in batches: before any other entry,
// at Flush (the owner's: at the end of each operation and within kBatchAge of a batch's
// start), and when the batch grows large; a write per frame would cost the line more than
// the frame's own gap.
#pragma once

#include "file_create.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vortan {

class LogToFile {
public:
    // Creates (or empties) folder/fileName at once and writes the header line.
    explicit LogToFile(std::filesystem::path folder, std::string fileName = "Tesmark.log");
    ~LogToFile();
    LogToFile(const LogToFile&) = delete;
    LogToFile& operator=(const LogToFile&) = delete;

    static constexpr std::chrono::seconds kBatchAge{1};
    static constexpr int kKeptLogs = 9;

    // Starts the file afresh; the trace it replaces is kept first (see above).
    void PurgeLogFile();
    // One frame line: ">>>>  " for a request, "<<<<  " for a reply, then "HH " per byte; a
    // reply is followed by an empty line. An empty frame leaves the marker line unfinished.
    void LogByteArray2File(bool reply, std::span<const std::uint8_t> data);
    // One entry of text; control characters in it are escaped (\n, \r, \t, \xNN), every other
    // byte is written as it is.
    void LogString2File(std::string_view text);
    void LogErrorString2File(std::string_view errorText);
    // Writes the frame lines that wait.
    void Flush();
    // Called when a frame line starts a new batch; the owner flushes it within kBatchAge.
    void OnBatchStarted(std::function<void()> callback) { batchStarted_ = std::move(callback); }

    bool isOpen() const { return static_cast<bool>(file_); }
    // Why logging is off ("<path>: <reason>"); empty while it is on.
    const std::string& offReason() const { return offReason_; }
    std::filesystem::path path() const { return folder_ / fileName_; }
    // The n-th newest kept trace (1 to kKeptLogs): "Tesmark.log" keeps "Tesmark.<n>.log".
    std::filesystem::path keptPath(int n) const;

private:
    void OpenLogFile();
    // Renames the current trace to keptPath(1) and each kept one a place down. Only regular
    // files move: rename(2) replaces whatever holds the new name itself, never what a link
    // there points to. A rename that fails is skipped, like a failed write.
    void KeepCurrentLog();
    void write(std::string_view text);

    std::filesystem::path folder_;
    std::string fileName_;
    UniqueFd file_;
    std::string offReason_;
    std::string batch_;
    std::function<void()> batchStarted_;
};

} // namespace vortan
