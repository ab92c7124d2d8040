// The port map of a test: the user's and the system's map file and the sysfs tree in a
// temporary folder, so that nothing of the machine's own map or devices takes part. The
// variables are put back as they were at the end.
#pragma once

#include "temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace serial_line_test {

class PortMapEnv {
public:
    PortMapEnv() {
        for (const char* name : kVariables) {
            if (const char* value = std::getenv(name))
                saved_.emplace_back(name, value);
            ::unsetenv(name);
        }
        ::setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
        ::setenv("VORTANMB32_SYSTEM_PORTS", (folder_.path() / "system-ports.conf").c_str(), 1);
        ::setenv("VORTANMB32_SYSFS_ROOT", (folder_.path() / "sys").c_str(), 1);
    }
    PortMapEnv(const PortMapEnv&) = delete;
    PortMapEnv& operator=(const PortMapEnv&) = delete;
    ~PortMapEnv() {
        for (const char* name : kVariables)
            ::unsetenv(name);
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

    const std::filesystem::path& folder() const { return folder_.path(); }

    // Replaces the user's map file.
    void writeUserMap(const std::string& text) const {
        const auto file = folder_.path() / "config" / "vortanmb32" / "ports.conf";
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    // A stable-name link to the device, as udev makes them under /dev/serial/by-id.
    std::string byIdLink(const std::string& device, const std::string& name) const {
        const auto folder = folder_.path() / "serial" / "by-id";
        std::filesystem::create_directories(folder);
        std::filesystem::create_symlink(device, folder / name);
        return (folder / name).string();
    }

private:
    static constexpr const char* kVariables[] = {"XDG_CONFIG_HOME", "VORTANMB32_SYSTEM_PORTS",
                                                 "VORTANMB32_SYSFS_ROOT"};
    // Where nobody may reach it, for the tests that read the map as nobody under root.
    TempFolder folder_{tempParentForOthers()};
    std::vector<std::pair<std::string, std::string>> saved_;
};

} // namespace serial_line_test
