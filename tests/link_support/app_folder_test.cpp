#include "app_folder.h"
#include "link_error.h"
#include "temp_folder.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vortan {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "data";
}

fs::perms permissionsOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::all;
}

// AppFolder's answer, or "error: <text>" when it throws, computed in a child process by a user
// who cannot write in a folder of mode 0555: root can, so a child of root gives up root first.
std::string appFolderAsUser(const AppFolderEnvironment& env, const fs::path& executableFolder) {
    std::array<int, 2> fds{};
    if (::pipe(fds.data()) != 0)
        return "error: pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string answer;
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
                ::_exit(3);
        }
        try {
            answer = AppFolder(env, executableFolder).string();
        } catch (const ServerError& e) {
            answer = std::string("error: ").append(e.what());
        }
        const bool written =
            ::write(fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(fds[1]);
    std::string answer;
    std::array<char, 1024> chunk{};
    for (;;) {
        const ssize_t n = ::read(fds[0], chunk.data(), chunk.size());
        if (n > 0)
            answer.append(chunk.data(), static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return "error: the child process failed";
    return answer;
}

class AppFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Open to the unprivileged user the tests switch to under root.
        fs::permissions(temp_.path(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directories(executableFolder_);
    }

    // A folder of the temporary folder that anybody may write in.
    fs::path openFolder(const std::string& name) {
        const fs::path folder = temp_.path() / name;
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::all);
        return folder;
    }

    // Why the tests that switch to nobody under root cannot; empty when they can.
    std::string whyNotAsUser() const {
        return ::geteuid() == 0 ? whyNobodyCannotReach(temp_.path().parent_path()) : "";
    }

    TempFolder temp_{tempParentForOthers()};
    fs::path executableFolder_ = temp_.path() / "prefix/bin";
};

TEST_F(AppFolderTest, VariableWinsOverEverything) {
    if (const std::string why = whyNotAsUser(); !why.empty())
        GTEST_SKIP() << why;
    const fs::path chosen = temp_.path() / "chosen";
    AppFolderEnvironment env{chosen.string(), openFolder("xdg").string(),
                             openFolder("home").string()};
    EXPECT_EQ(AppFolder(env, executableFolder_), chosen);
    fs::permissions(executableFolder_, fs::perms(0555));
    EXPECT_EQ(appFolderAsUser(env, executableFolder_), chosen.string());
    // A relative value is made absolute: clients are told this folder and have working
    // folders of their own.
    env.appFolder = "relative/app";
    EXPECT_EQ(AppFolder(env, executableFolder_), fs::current_path() / "relative/app");
}

TEST_F(AppFolderTest, WritableExecutableFolderIsTheAppFolder) {
    AppFolderEnvironment env{"", openFolder("xdg").string(), openFolder("home").string()};
    EXPECT_EQ(AppFolder(env, executableFolder_), executableFolder_);
    EXPECT_FALSE(fs::exists(temp_.path() / "xdg/Tesmark"));
}

TEST_F(AppFolderTest, ReadOnlyExecutableFolderGivesThePerUserFolderCreatedPrivate) {
    if (const std::string why = whyNotAsUser(); !why.empty())
        GTEST_SKIP() << why;
    const std::string xdg = openFolder("xdg").string();
    const std::string home = openFolder("home").string();
    touch(temp_.path() / "xdg/file");
    struct Case {
        std::string xdgDataHome;
        std::string home;
        std::string expected; // below the temporary folder; empty when it must fail
    };
    const Case cases[] = {
        {xdg, home, "xdg/Tesmark"},
        {"", home, "home/.local/share/Tesmark"},
        {"relative/share", home, "home/.local/share/Tesmark"}, // not absolute: ignored
        {xdg + "/file", home, ""},                             // a file where a folder must go
        {"", "", ""},                                          // no home folder known
    };
    fs::permissions(executableFolder_, fs::perms(0555));
    for (const Case& c : cases) {
        SCOPED_TRACE("XDG_DATA_HOME=" + c.xdgDataHome + " HOME=" + c.home);
        const std::string answer = appFolderAsUser({"", c.xdgDataHome, c.home}, executableFolder_);
        if (c.expected.empty()) {
            EXPECT_EQ(answer.rfind("error: ", 0), 0U) << answer;
            continue;
        }
        const fs::path expected = temp_.path() / c.expected;
        EXPECT_EQ(answer, expected.string());
        ASSERT_TRUE(fs::is_directory(expected));
        EXPECT_EQ(permissionsOf(expected), fs::perms::owner_all);
        // Found again, not made anew, on the next start.
        touch(expected / "Tesmark.log");
        EXPECT_EQ(appFolderAsUser({"", c.xdgDataHome, c.home}, executableFolder_), answer);
        EXPECT_TRUE(fs::exists(expected / "Tesmark.log"));
    }
}

TEST_F(AppFolderTest, ReadOnlyFilesFromTheAppFolderThenTheInstalledDataFolder) {
    const fs::path appFolder = temp_.path() / "app";
    const fs::path dataFolder = InstalledDataFolder(executableFolder_);
    EXPECT_EQ(dataFolder, temp_.path() / "prefix/share/tesmark");
    fs::create_directories(appFolder);

    EXPECT_EQ(FindReadOnlyFile("Bootstrp.hex", appFolder, dataFolder), std::nullopt);
    touch(dataFolder / "Bootstrp.hex");
    EXPECT_EQ(FindReadOnlyFile("Bootstrp.hex", appFolder, dataFolder), dataFolder / "Bootstrp.hex");
    touch(appFolder / "BOOTSTRP.HEX");
    EXPECT_EQ(FindReadOnlyFile("Bootstrp.hex", appFolder, dataFolder), appFolder / "BOOTSTRP.HEX");
    EXPECT_EQ(FindReadOnlyFile("Bootstrp.hex", temp_.path() / "missing", dataFolder),
              dataFolder / "Bootstrp.hex");
}

} // namespace
} // namespace vortan
