/*
 * Starts srec_cat as a child process and waits for its exit status. srecImage builds on that: the
 * tool writes a filled and cropped binary moved to address 0, which is then read back whole.
 */
#include "srec_tool.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

std::optional<int> runSrecCat(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"srec_cat"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers lead into words, so that vector must be complete before this loop and stay
    // unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return std::nullopt;
    int status = 0;
    // A signal can interrupt the wait, which is then repeated; giving up would leave the child
    // unreaped.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::uint8_t> srecImage(const std::filesystem::path& hex, std::uint32_t first,
                                    std::uint32_t size) {
    const std::filesystem::path out = hex.parent_path() / "srec-image.bin";
    const std::string from = std::to_string(first);
    // Widened first, since a range ending at the top of the 32-bit space would wrap to 0.
    const std::string to = std::to_string(std::uint64_t{first} + size);
    std::string offset = "-";
    offset += from;
    const auto status = runSrecCat({hex.string(), "-intel", "-fill", "0xFF", from, to, "-crop",
                                    from, to, "-offset", offset, "-o", out.string(), "-binary"});
    if (!status || *status != 0) {
        std::string what = "srec_cat failed on ";
        what += hex.string();
        throw std::runtime_error(what);
    }
    std::ifstream in(out, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
