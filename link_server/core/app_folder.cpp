/*
 * Picks the folder the server writes to and finds the files it only reads. The environment is
 * captured in a struct first, so the choice depends on that struct, the folder passed in and the
 * file system. An override wins, then the program's own folder if it is writable, then a per-user
 * folder, and only that last one is created here. Lookups try the writable folder first, so a file
 * there hides one of the same name in the installed data.
 */
#include "app_folder.h"

#include "link_error.h"
#include "text_file.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortan {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUserFolderName = "Tesmark";
constexpr const char* kDataFolder = "share/tesmark";

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string homeFromPasswordDatabase() {
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    // getpwuid_r can return 0 and still find no entry, hence the second test. The strings of the
    // entry lie in buffer, so the path must be copied into the returned string before buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return {};
    return found->pw_dir;
}

bool canWriteIn(const fs::path& folder) {
    std::error_code ec;
    // Creating a file needs both write and search permission on the folder. AT_EACCESS asks for
    // the effective user, the one that file creation is checked against.
    return !folder.empty() && fs::is_directory(folder, ec) &&
           ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

PlatformError folderError(const fs::path& folder, const std::string& reason) {
    return platform::error(
        platform::FileAccess,
        std::string("cannot use folder ").append(folder.string()).append(": ").append(reason));
}

// Missing folders on the way are made private to the user, as per-user data folders are.
void createFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return;
    // Parents come first, as mkdir makes one level only; the recursion stops at a folder that
    // exists. With only /home/u present, .local, share and Tesmark are made in that order.
    if (folder.has_parent_path() && folder.parent_path() != folder)
        createFolder(folder.parent_path());
    // Another process may make the folder after the test above, so EEXIST is no failure yet; the
    // next test tells a folder from a file of that name.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw folderError(folder, std::strerror(errno));
    if (!fs::is_directory(folder, ec))
        throw folderError(folder, "not a folder");
}

fs::path userDataFolder(const AppFolderEnvironment& env) {
    // Relative values are invalid for both variables and are ignored.
    if (fs::path(env.xdgDataHome).is_absolute())
        return fs::path(env.xdgDataHome) / kUserFolderName;
    // An unset variable is an empty path, which is not absolute, so it is passed over like a
    // relative one.
    if (fs::path(env.home).is_absolute())
        return fs::path(env.home) / ".local/share" / kUserFolderName;
    throw folderError("$XDG_DATA_HOME/Tesmark", "neither XDG_DATA_HOME nor a home folder is known");
}

} // namespace

AppFolderEnvironment AppFolderEnvironment::current() {
    AppFolderEnvironment env{variable("VORTANLINK_APP_FOLDER"), variable("XDG_DATA_HOME"),
                             variable("HOME")};
    if (env.home.empty())
        env.home = homeFromPasswordDatabase();
    return env;
}

fs::path ExecutableFolder() {
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    // An empty result makes canWriteIn() refuse, which sends AppFolder() on to the user's folder.
    return ec ? fs::path{} : exe.parent_path();
}

fs::path AppFolder(const AppFolderEnvironment& env, const fs::path& executableFolder) {
    // Absolute, so that the folder a client is told names the same place from its own
    // working folder.
    if (!env.appFolder.empty()) {
        std::error_code ec;
        fs::path folder = fs::absolute(env.appFolder, ec);
        if (ec)
            throw folderError(env.appFolder, ec.message());
        return folder;
    }
    if (canWriteIn(executableFolder))
        return executableFolder;
    fs::path folder = userDataFolder(env);
    createFolder(folder);
    return folder;
}

fs::path InstalledDataFolder(const fs::path& executableFolder) {
    return executableFolder.parent_path() / kDataFolder;
}

std::optional<fs::path> FindReadOnlyFile(std::string_view name, const fs::path& appFolder,
                                         const fs::path& dataFolder) {
    for (const fs::path& folder : {appFolder, dataFolder}) {
        // Joining a name to an empty path would search the working folder instead.
        if (folder.empty())
            continue;
        try {
            if (auto found = findFileIgnoringCase((folder / name).string()))
                return found;
        } catch (const fs::filesystem_error& e) {
            throw folderError(folder, e.code().message());
        }
    }
    return std::nullopt;
}

} // namespace vortan
