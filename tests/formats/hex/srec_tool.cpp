#include "srec_tool.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

std::optional<int> runSrecCat(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"srec_cat"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return std::nullopt;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
