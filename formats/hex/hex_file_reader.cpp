/*
 * Opens a drive file by name and turns its bytes into lines through the splitter. Next asks the
 * splitter first and reads another chunk only when that yields no line, so unsplit lines are not
 * overwritten in the buffer. After a read of zero bytes the splitter's Finish supplies a last line
 * that has no line end.
 */
#include "hex_file_reader.h"

#include "regular_file.h"
#include "text_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vortan {

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;

} // namespace

std::optional<HexFileReader> HexFileReader::Open(std::string_view fileName) {
    std::error_code ignored;
    return Open(fileName, ignored);
}

std::optional<HexFileReader> HexFileReader::Open(std::string_view fileName,
                                                 std::error_code& error) {
    std::optional<std::filesystem::path> path;
    try {
        path = findFileIgnoringCase(fileName);
    } catch (const std::filesystem::filesystem_error& e) { // a folder that cannot be listed
        error = e.code();
        return std::nullopt;
    }
    // Preset for the return just below, when no name matched.
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    if (!path)
        return std::nullopt;
    // Not blocking on a pipe put there after the lookup; the type is checked on what was opened.
    UniqueFd fd = OpenRegularFileForReading(*path, error);
    struct stat status {};
    if (fd && ::fstat(fd.get(), &status) != 0)
        error = {errno, std::generic_category()};
    if (error)
        return std::nullopt;
    return HexFileReader(std::move(fd));
}

// pending_ points into this buffer. Moving the reader hands over the vector's storage, so the view
// stays valid.
HexFileReader::HexFileReader(UniqueFd fd) : fd_(std::move(fd)), buffer_(kChunkSize) {}

std::optional<HexLine> HexFileReader::Next() {
    for (;;) {
        if (auto line = splitter_.Next(pending_))
            return line;
        if (atEnd_)
            return splitter_.Finish();
        const ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
        if (n < 0) {
            // A signal interrupted the read before any byte arrived, so it is simply repeated.
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "cannot be read");
        }
        atEnd_ = n == 0;
        pending_ = std::string_view(buffer_.data(), static_cast<std::size_t>(n));
    }
}

} // namespace vortan
