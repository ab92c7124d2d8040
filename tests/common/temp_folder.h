// A fresh folder under the system's temporary folder, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>

class TempFolder {
public:
    TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}
    explicit TempFolder(const std::filesystem::path& parent) {
        std::string pattern = (parent / "tesmark_test_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "cannot create a temporary folder in " << parent;
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// All bytes of a file; empty when it cannot be read.
inline std::string fileContents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Whether a user with no rights of its own may search every folder from / down to folder.
// A clone under /root, or a TMPDIR in a private folder, is out of reach of the user "nobody"
// that tests running as root act as.
inline bool othersMayReach(const std::filesystem::path& folder) {
    const std::filesystem::path absolute = std::filesystem::absolute(folder);
    std::filesystem::path walked;
    for (const std::filesystem::path& part : absolute) {
        walked /= part;
        struct stat st {};
        if (::stat(walked.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0)
            return false;
    }
    return true;
}

// A parent for temporary folders that others may reach: the first of the system's temporary
// folder, /tmp and /var/tmp that they may, else the system's temporary folder.
inline std::filesystem::path tempParentForOthers() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path system = fs::temp_directory_path(ec);
    if (ec)
        system = "/tmp";
    for (const fs::path& folder : {system, fs::path("/tmp"), fs::path("/var/tmp")})
        if (othersMayReach(folder))
            return folder;
    return system;
}

// Why a test acting as nobody cannot use a folder in parent; empty when it can.
inline std::string whyNobodyCannotReach(const std::filesystem::path& parent) {
    if (othersMayReach(parent))
        return {};
    return "cannot act as nobody: " + parent.string() +
           " is closed to other users (so are the other temporary folders tried: $TMPDIR, /tmp, "
           "/var/tmp)";
}
