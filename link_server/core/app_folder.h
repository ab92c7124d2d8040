// Where the link server keeps the files it writes (its log "Tesmark.log", read-back files, name
// caches) and where it finds the files it only reads. An installed server cannot write beside
// itself, so it uses a folder of the user's own instead.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vortan {

// The environment the rule reads; empty for a variable that is not set.
struct AppFolderEnvironment {
    std::string appFolder;   // VORTANLINK_APP_FOLDER
    std::string xdgDataHome; // XDG_DATA_HOME
    std::string home;        // HOME, else the user's home folder from the password database

    static AppFolderEnvironment current();
};

// The folder of the running program.
std::filesystem::path ExecutableFolder();

// The folder for the files the server writes, absolute: env.appFolder when set; else
// executableFolder when this user can write there (a build tree, a portable copy); else the
// per-user folder $XDG_DATA_HOME/Tesmark (default $HOME/.local/share/Tesmark), created when
// missing. Throws PlatformError (FileAccess) when that folder cannot be created or no home folder
// is known.
std::filesystem::path AppFolder(const AppFolderEnvironment& env = AppFolderEnvironment::current(),
                                const std::filesystem::path& executableFolder = ExecutableFolder());

// The installed data folder: <prefix>/share/tesmark, the prefix being the parent of the
// executable's folder.
std::filesystem::path
InstalledDataFolder(const std::filesystem::path& executableFolder = ExecutableFolder());

// A file the server only reads ("Bootstrp.hex"): the file of that name, ignoring case, in
// appFolder, else in dataFolder; nothing when neither holds it. Throws PlatformError
// (FileAccess) when a folder that exists cannot be listed.
std::optional<std::filesystem::path>
FindReadOnlyFile(std::string_view name, const std::filesystem::path& appFolder,
                 const std::filesystem::path& dataFolder = InstalledDataFolder());

} // namespace vortan
