#include "text_file.h"

#include "regular_file.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace vortan {

namespace fs = std::filesystem;

namespace {

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

bool isRegularFile(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_regular_file(ec);
}

} // namespace

std::optional<fs::path> findFileIgnoringCase(std::string_view fileName) {
    const auto slash = fileName.rfind('/');
    const std::string_view folderPart =
        slash == std::string_view::npos ? std::string_view{} : fileName.substr(0, slash + 1);
    const std::string_view name = fileName.substr(folderPart.size());
    if (name.empty())
        return std::nullopt;
    // A wildcard is no pattern here, which could take another file for the one named: a name
    // holding one is found only as it is spelt.
    if (name.find_first_of("*?") != std::string_view::npos) {
        std::error_code ec;
        const fs::path exact{std::string(fileName)};
        if (fs::symlink_status(exact, ec).type() == fs::file_type::not_found || ec)
            return std::nullopt;
        return exact;
    }

    const fs::path folder = folderPart.empty() ? fs::path(".") : fs::path(folderPart);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
            return std::nullopt;
        throw fs::filesystem_error("cannot list folder", folder, ec);
    }

    // A case-sensitive file system may hold several spellings; prefer the exact one, then a
    // regular file, then the first in name order, so the choice does not depend on the
    // listing's order.
    std::optional<std::string> found;
    bool foundRegular = false;
    for (const auto& entry : it) {
        const std::string entryName = entry.path().filename().string();
        if (!equalIgnoringCase(entryName, name))
            continue;
        if (entryName == name) {
            found = entryName;
            break;
        }
        const bool regular = isRegularFile(entry);
        if (!found || (regular && !foundRegular) ||
            (regular == foundRegular && entryName < *found)) {
            found = entryName;
            foundRegular = regular;
        }
    }
    if (!found)
        return std::nullopt;
    return fs::path(folderPart) / *found;
}

bool TextFile::EndOfFile() const {
    return !isOpen() || position_ >= fileLength_;
}

bool TextFile::FileExists(std::string_view fileName) {
    const auto found = findFileIgnoringCase(fileName);
    std::error_code ec;
    return found && fs::is_regular_file(*found, ec);
}

void TextFile::close() {
    file_.reset();
    fileName_.clear();
    fileLength_ = 0;
    position_ = 0;
    buffer_.clear();
    bufferStart_ = 0;
}

bool TextFile::OpenFile(std::string_view newFileName) {
    close();
    openError_ = std::make_error_code(std::errc::no_such_file_or_directory);
    try {
        const auto realName = findFileIgnoringCase(newFileName);
        if (!realName)
            return false;
        UniqueFd fd = OpenRegularFileForReading(*realName, openError_);
        if (!fd)
            return false;
        const off_t length = ::lseek(fd.get(), 0, SEEK_END);
        if (length < 0) {
            openError_ = {errno, std::generic_category()};
            return false;
        }
        // Positions are 32-bit on the interface.
        if (length > std::numeric_limits<std::int32_t>::max()) {
            openError_ = std::make_error_code(std::errc::file_too_large);
            return false;
        }
        file_ = std::move(fd);
        fileName_ = std::string(newFileName);
        fileLength_ = static_cast<std::int64_t>(length);
        openError_.clear();
        LoadBuffer(0);
        return true;
    } catch (const fs::filesystem_error& e) {
        close();
        openError_ = e.code();
        return false;
    } catch (const std::exception&) {
        close();
        openError_ = std::make_error_code(std::errc::io_error);
        return false;
    }
}

void TextFile::LoadBuffer(std::int64_t p) {
    if (p > fileLength_)
        return;
    const auto length = std::min<std::int64_t>(kWindowSize, fileLength_ - p);
    buffer_.resize(static_cast<std::size_t>(length));
    if (length > 0) {
        std::int64_t got = 0;
        while (got < length) {
            const ssize_t n = ::pread(file_.get(), buffer_.data() + got,
                                      static_cast<std::size_t>(length - got), p + got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // an error reads as the end, as a failed stream read did
            got += n;
        }
        if (got < length) {
            // The file shrank since it was opened: what is gone is the end of the file now,
            // otherwise the readers would reload an empty window forever.
            buffer_.resize(static_cast<std::size_t>(got));
            fileLength_ = p + got;
        }
    }
    bufferStart_ = p;
}

std::optional<char> TextFile::byteAt(std::int64_t p) {
    if (p < bufferStart_ || p >= bufferStart_ + bufferLength())
        LoadBuffer(p);
    if (p < bufferStart_ || p >= bufferStart_ + bufferLength())
        return std::nullopt; // the file shrank under the reload
    return buffer_[static_cast<std::size_t>(p - bufferStart_)];
}

std::string TextFile::GetLine() {
    std::string line;
    if (!isOpen())
        return line;
    // A window at a time: a line may be far longer than the window.
    while (position_ < fileLength_) {
        if (!byteAt(position_))
            return line;
        const std::string_view rest =
            std::string_view(buffer_).substr(static_cast<std::size_t>(position_ - bufferStart_));
        const std::size_t end = rest.find_first_of("\r\n");
        line.append(rest.substr(0, end));
        if (end == std::string_view::npos) {
            position_ += static_cast<std::int64_t>(rest.size());
            continue;
        }
        position_ += static_cast<std::int64_t>(end) + 1;
        break;
    }
    while (position_ < fileLength_) {
        const auto c = byteAt(position_);
        if (!c || (*c != '\r' && *c != '\n'))
            break;
        ++position_;
    }
    return line;
}

void TextFile::Reset() {
    if (!isOpen())
        return;
    position_ = 0;
    LoadBuffer(0);
}

std::int32_t TextFile::Search(std::string_view searchStr, std::int32_t startPos) {
    if (!isOpen())
        return 0;
    position_ = startPos < 0 ? position_ + 1 : startPos;
    if (searchStr.empty())
        throw std::out_of_range("Subscript out of range");
    const auto len = static_cast<std::int64_t>(searchStr.size());
    // A text longer than the window can never lie inside it; scanning would not move on.
    if (len > kWindowSize)
        return 0;
    while (position_ <= fileLength_ - len) {
        if (position_ < bufferStart_ || position_ + len > bufferStart_ + bufferLength())
            LoadBuffer(position_);
        if (position_ + len > bufferStart_ + bufferLength())
            break; // the file shrank below the search text
        const std::string_view window(buffer_);
        const auto i = window.find(searchStr, static_cast<std::size_t>(position_ - bufferStart_));
        if (i != std::string_view::npos) {
            position_ = bufferStart_ + static_cast<std::int64_t>(i);
            return static_cast<std::int32_t>(position_ + 1);
        }
        position_ = bufferStart_ + bufferLength() - len + 1;
    }
    return 0;
}

} // namespace vortan
