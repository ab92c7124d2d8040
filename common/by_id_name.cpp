/*
 * Finds a serial device's stable name by comparing file identities, device number and inode,
 * rather than the text of the links.
 */
#include "by_id_name.h"

#include <cstdlib>
#include <sys/stat.h>
#include <system_error>

namespace vortan {

std::filesystem::path ByIdRoot() {
    const char* set = std::getenv("VORTANMB32_BY_ID_ROOT");
    // An empty variable counts as unset.
    return set && *set ? std::filesystem::path(set) : std::filesystem::path("/dev/serial/by-id");
}

std::string ByIdPath(const std::string& device) {
    namespace fs = std::filesystem;
    // By the file each name leads to; std::filesystem::equivalent refuses device files.
    struct stat target {};
    if (::stat(device.c_str(), &target) != 0)
        return {};
    std::error_code ec;
    for (fs::directory_iterator it(ByIdRoot(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link;
        struct stat st {};
        // stat follows the link, so a dangling one fails here and is passed over; the first match
        // in listing order is returned.
        if (it->is_symlink(link) && ::stat(it->path().c_str(), &st) == 0 &&
            st.st_dev == target.st_dev && st.st_ino == target.st_ino)
            return it->path().string();
    }
    return {};
}

} // namespace vortan
