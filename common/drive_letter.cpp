/*
 * Rebuilds a drive-letter path below the directory that the lookup gives for its letter, with
 * backslashes and slashes both taken as separators.
 */
#include "drive_letter.h"

#include <cctype>
#include <string>

namespace vortan {

std::optional<std::filesystem::path> MappedFolder(std::string_view driveFolder,
                                                  const EnvironmentLookup& lookup) {
    // The size is tested before the characters are read; the cast is needed because isalpha is
    // undefined for negative values.
    if (driveFolder.size() < 2 || driveFolder[1] != ':' ||
        !std::isalpha(static_cast<unsigned char>(driveFolder[0])))
        return std::nullopt;
    std::string variable = "TESMARK_DRIVE_";
    variable += static_cast<char>(std::toupper(static_cast<unsigned char>(driveFolder[0])));
    const char* root = lookup(variable.c_str());
    if (root == nullptr || *root == '\0')
        return std::nullopt;
    std::filesystem::path folder(root);
    std::string rest(driveFolder.substr(2));
    for (char& c : rest)
        if (c == '\\')
            c = '/';
    // Each part is appended by itself: a leading separator must not make it an absolute path.
    for (std::size_t start = 0; start < rest.size();) {
        // After the last separator find gives npos, which min turns into the end. For "/7700/" the
        // empty part at 0 is skipped, "7700" is appended, and start reaches 6, ending the loop.
        const std::size_t end = std::min(rest.find('/', start), rest.size());
        if (end > start)
            folder /= rest.substr(start, end - start);
        start = end + 1;
    }
    return folder;
}

} // namespace vortan
