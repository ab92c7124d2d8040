// Reads one text file at a time through a window of at most 1000 bytes: existence test,
// next line, forward byte search, end test and rewind. Shared by the link server and the
// window program, so it uses no Qt. File bytes are chars as they are (Latin-1 view).
#pragma once

#include "unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vortan {

// The entry in the folder part of `fileName` whose name equals its last component ignoring
// (ASCII) case: the exact spelling wins whatever it is, then a regular file, then the first in
// name order. A name is matched whatever it starts with: it was named on purpose ("." hides a
// name from folder listings only). The entry found may be no regular file: the opener refuses
// it with that reason. A name holding "*" or "?" is found only as it is spelt (no pattern is
// matched); a missing folder gives nothing. Other errors of
// listing the folder throw std::filesystem::filesystem_error.
std::optional<std::filesystem::path> findFileIgnoringCase(std::string_view fileName);

class TextFile {
public:
    static constexpr std::int32_t kWindowSize = 1000;

    bool EndOfFile() const;
    // Whether a regular file of this name (matched as findFileIgnoringCase does) is there.
    bool FileExists(std::string_view fileName);
    // The next line without its line end; further line end bytes are skipped, so empty lines
    // after a non-empty one are never returned. Empty at the end of the file.
    std::string GetLine();
    // Opened without waiting on a pipe or a device; only a regular file is read. On failure
    // openError() says why: no_such_file_or_directory when no name matches,
    // NotRegularFileError() or the system's error otherwise.
    bool OpenFile(std::string_view newFileName);
    const std::error_code& openError() const { return openError_; }
    void Reset();
    // 1-based file position of the first match at or after startPos (0-based; a negative
    // startPos continues one byte after the current position), 0 when not found. The match's
    // first byte becomes the current position. An empty searchStr throws std::out_of_range.
    std::int32_t Search(std::string_view searchStr, std::int32_t startPos);

    bool isOpen() const { return !fileName_.empty(); }
    const std::string& fileName() const { return fileName_; }
    std::int64_t fileLength() const { return fileLength_; }
    std::int64_t position() const { return position_; }
    std::int64_t bufferStart() const { return bufferStart_; }
    std::int64_t bufferLength() const { return static_cast<std::int64_t>(buffer_.size()); }

private:
    void close();
    void LoadBuffer(std::int64_t p);
    std::optional<char> byteAt(std::int64_t p); // reloads the window when p is outside it

    std::string fileName_;
    UniqueFd file_;
    std::error_code openError_;
    std::int64_t fileLength_ = 0;
    std::int64_t position_ = 0;
    std::string buffer_;
    std::int64_t bufferStart_ = 0;
};

} // namespace vortan
