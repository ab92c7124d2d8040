/*
 * Makes copies of files that another user can read or run. For a program, ldd lists the libraries;
 * those that lie below the given folder are copied under the names the program asks for, then the
 * program itself. Failures of ldd and of the file system come back as text. For sanitizer options,
 * each suppressions file is copied and its path in the text replaced.
 */
#include "other_user.h"

#include "unique_fd.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kReadable =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kRunnable =
    kReadable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

// What ldd prints for program; why not in why.
std::string lddListing(const fs::path& program, std::string& why) {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        why = "no pipe for ldd";
        return {};
    }
    const vortan::UniqueFd readEnd(fds[0]);
    vortan::UniqueFd writeEnd(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on stdout loses the close-on-exec flag, so it is the one pipe end ldd keeps.
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    std::string name = "ldd";
    std::string target = program.string();
    std::array<char*, 3> argv{name.data(), target.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "ldd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset(); // ours closed, the end of the output is ldd's end
    std::string out;
    std::array<char, 4096> chunk{};
    while (spawned == 0) {
        const ssize_t n = ::read(readEnd.get(), chunk.data(), chunk.size());
        if (n > 0)
            out.append(chunk.data(), static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    // The exit status is fetched only after the output has been read to its end: with a full pipe
    // ldd would block and never exit.
    int status = 0;
    if (spawned != 0)
        why = "ldd cannot be run";
    else if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        why = "ldd " + target + " failed";
    return out;
}

bool isBelow(const fs::path& path, const fs::path& folder) {
    // Both paths are resolved first, so links do not mislead, and they are compared by parts:
    // below /b, /b/lib/x.so gives lib/x.so, while /b2/x.so gives ../b2/x.so and is refused.
    const fs::path relative =
        fs::weakly_canonical(path).lexically_relative(fs::weakly_canonical(folder));
    return !relative.empty() && *relative.begin() != "..";
}

void copyFor(const fs::path& from, const fs::path& to, fs::perms perms) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, perms);
}

} // namespace

std::string copyWithItsLibraries(const fs::path& program, const fs::path& ours,
                                 const fs::path& folder) {
    std::string why;
    std::istringstream listing(lddListing(program, why));
    if (!why.empty())
        return why;
    try {
        fs::create_directories(folder);
        // A folder needs its execute bits to be entered, and create_directories leaves the mode to
        // the umask.
        fs::permissions(folder, kRunnable);
        // "\tlibx.so.0 => /where/libx.so.0 (0x...)", copied under the name the program asks for.
        for (std::string line; std::getline(listing, line);) {
            std::istringstream words(line);
            std::string name, arrow, where;
            // Lines without an arrow, such as the one for the dynamic loader, name nothing to
            // copy.
            if (!(words >> name >> arrow >> where) || arrow != "=>")
                continue;
            // For a missing library ldd prints "not found" in place of the path, so the third word
            // is "not".
            if (where == "not")
                return program.string() + " needs " + name + ", which is not found";
            if (isBelow(where, ours))
                copyFor(where, folder / name, kReadable);
        }
        copyFor(program, folder / program.filename(), kRunnable);
    } catch (const fs::filesystem_error& e) {
        return e.what();
    }
    return {};
}

std::string sanitizerOptionsWithCopiedFiles(const std::string& options, const fs::path& folder) {
    static constexpr std::string_view kFile = "suppressions=";
    std::istringstream in(options);
    std::string result;
    int copies = 0;
    for (std::string option; std::getline(in, option, ':');) {
        if (option.starts_with(kFile)) {
            const fs::path file = option.substr(kFile.size());
            // The running number keeps files of the same name apart, as in 1-lsan.supp and
            // 2-lsan.supp.
            const fs::path copy =
                folder / (std::to_string(++copies) + "-" + file.filename().string());
            std::error_code ec;
            // When the copy fails the option stays as it was, with the original path.
            if (fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec)) {
                fs::permissions(copy, kReadable, ec);
                option = std::string(kFile) + copy.string();
            }
        }
        result += (result.empty() ? "" : ":") + option;
    }
    return result;
}

} // namespace testsupport
