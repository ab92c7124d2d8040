// PORT_MAP_SET from many processes at once, through the real library: every writer's line is
// kept, and the lock file that makes them take turns is the map's own.
#include "library.h"
#include "port_map_env.h"

#include <array>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace serial_line_test {
namespace {

namespace fs = std::filesystem;

class MapUpdate : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lib); }

    fs::path mapFile() const { return env.folder() / "config" / "vortanmb32" / "ports.conf"; }
    fs::path lockFile() const { return mapFile().parent_path() / ".ports.conf.lock"; }

    static std::string device(int port) { return "/dev/ttyUSB" + std::to_string(port); }

    // Sets ports first .. first+count-1 from one process each, all let go at once; true when
    // every one of them reported success.
    bool setAtOnce(int first, int count) {
        std::array<int, 2> gate{};
        if (::pipe(gate.data()) != 0)
            return false;
        std::vector<pid_t> children;
        for (int port = first; port < first + count; ++port) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(gate[1]);
                char c = 0;
                // Every writer waits here until the gate closes, so that all start together.
                while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
                }
                std::array<char, 512> report{};
                const std::string name = device(port);
                ::_exit(lib.PORT_MAP_SET(port, name.c_str(), "", report.data(),
                                         static_cast<int32_t>(report.size())) == 0
                            ? 0
                            : 1);
            }
            if (pid > 0)
                children.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        bool allSet = static_cast<int>(children.size()) == count;
        for (const pid_t pid : children) {
            int status = 0;
            allSet = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                     WEXITSTATUS(status) == 0 && allSet;
        }
        return allSet;
    }

    PortMapEnv env;
    Library lib;
};

TEST_F(MapUpdate, TwentyWritersAtOnceKeepTwentyLines) {
    // Rounds on a map that grows: each round's writers read a map the last round wrote.
    constexpr int kWriters = 20;
    constexpr int kRounds = 3;
    env.writeUserMap("# the bench\n");
    std::string expected = "# the bench\n";
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setAtOnce(round * kWriters + 1, kWriters));
        const std::string map = fileContents(mapFile());
        for (int port = round * kWriters + 1; port <= (round + 1) * kWriters; ++port)
            expected += "COM" + std::to_string(port) + " = " + device(port) + "\n";
        std::size_t lines = 0;
        for (const char c : map)
            lines += c == '\n' ? 1 : 0;
        EXPECT_EQ(lines, static_cast<std::size_t>(1 + (round + 1) * kWriters)) << map;
        for (int port = 1; port <= (round + 1) * kWriters; ++port)
            EXPECT_NE(map.find("COM" + std::to_string(port) + " = " + device(port) + "\n"),
                      std::string::npos)
                << "COM" << port << " lost:\n"
                << map;
    }
    // The lock file stays, private to the user, and is no part of the map.
    struct stat st {};
    ASSERT_EQ(::lstat(lockFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    EXPECT_EQ(lib.PORT_MAP_PROBLEMS(nullptr, 0), 0);
}

// What is at the lock's name and is not a plain file of the user's is neither followed nor
// waited on: the map stays as it was and the report says why.
TEST_F(MapUpdate, ALockNameThatIsNotAPlainFileIsRefused) {
    const fs::path elsewhere = env.folder() / "elsewhere";
    struct Case {
        const char* name;
        void (*make)(const fs::path& lock, const fs::path& elsewhere);
        const char* why;
    };
    const Case cases[] = {
        {"a link to a file",
         [](const fs::path& lock, const fs::path& target) {
             std::ofstream(target) << "someone's\n";
             fs::create_symlink(target, lock);
         },
         "cannot be locked"},
        {"a link to nothing",
         [](const fs::path& lock, const fs::path& target) { fs::create_symlink(target, lock); },
         "cannot be locked"},
        {"a FIFO", [](const fs::path& lock, const fs::path&) { ::mkfifo(lock.c_str(), 0600); },
         "not a plain file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.writeUserMap("COM1 = /dev/ttyS0\n");
        fs::remove(lockFile());
        fs::remove(elsewhere);
        c.make(lockFile(), elsewhere);
        const std::string before = fs::exists(elsewhere) ? fileContents(elsewhere) : "";
        std::array<char, 512> report{};
        EXPECT_EQ(lib.PORT_MAP_SET(2, "/dev/ttyUSB0", "", report.data(),
                                   static_cast<int32_t>(report.size())),
                  -1);
        const std::string text(report.data());
        EXPECT_NE(text.find(lockFile().string() + ": " + c.why), std::string::npos) << text;
        EXPECT_NE(text.find("not changed"), std::string::npos) << text;
        EXPECT_EQ(fileContents(mapFile()), "COM1 = /dev/ttyS0\n");
        EXPECT_EQ(fs::exists(elsewhere) ? fileContents(elsewhere) : "", before);
    }
}

} // namespace
} // namespace serial_line_test
