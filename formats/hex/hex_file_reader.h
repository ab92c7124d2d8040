// Reads a HEX file line by line from a descriptor it owns, in chunks, holding no more of it
// than the line splitter keeps. Each file is read once, from its start to its end.
#pragma once

#include "hex_lines.h"
#include "unique_fd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vortan {

class HexFileReader {
public:
    // The regular file of this name, its last component matched ignoring case as the other
    // readers of drive files do; nothing when there is none or it cannot be opened. Devices,
    // pipes and folders are never opened: reading them could block or never end.
    static std::optional<HexFileReader> Open(std::string_view fileName);
    // The same, with the reason when nothing is opened: no_such_file_or_directory when no name
    // matches, NotRegularFileError() or the system's error otherwise.
    static std::optional<HexFileReader> Open(std::string_view fileName, std::error_code& error);

    // The next physical line; nothing after the last. Throws std::system_error when reading
    // fails.
    std::optional<HexLine> Next();

private:
    explicit HexFileReader(UniqueFd fd);

    UniqueFd fd_;
    std::vector<char> buffer_;
    std::string_view pending_; // read from the file, not yet split
    HexLineSplitter splitter_;
    bool atEnd_ = false;
};

} // namespace vortan
