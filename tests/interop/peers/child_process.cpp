/*
 * Runs a program as a child process and gathers what it prints. The constructor forks and execs
 * with the child's output tied to a pipe; readMore is the one place that reads this pipe, and
 * waitForOutput and finish call it in loops against a fixed deadline. Two fields carry the state:
 * out_ is -1 once the pipe is closed, and pid_ is -1 once the child is reaped, so terminate can
 * run again from the destructor without effect. The free function run wraps start, finish and
 * output in one call.
 */
#include "child_process.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace interop {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as waiting without limit.
int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

bool onPath(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/bin:/bin";
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        // Without a colon, substr takes all the rest. An empty entry, as between the colons of
        // "/bin::/usr/bin", means the current folder.
        const std::string_view folder = folders.substr(0, colon);
        std::string candidate = std::string(folder.empty() ? "." : folder) + "/";
        candidate += program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return true;
        if (colon == std::string_view::npos)
            break;
        folders.remove_prefix(colon + 1);
    }
    return false;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    if (argv.empty())
        throw std::runtime_error("no program to start");
    // These pointers borrow argv's strings, which stay alive until the exec; execvp needs the
    // closing null pointer.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Taken before the fork so that the child can tell whether its parent died before prctl took
    // effect; no signal would come in that case.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // With the parent's copy of the write end closed, a read reports end of file once no process
    // holds the pipe open for writing.
    out_ = fds[0];
}

ChildProcess::~ChildProcess() {
    terminate();
}

void terminateChild(pid_t& pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    // A signal can interrupt the wait, and giving up then would leave a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

void ChildProcess::terminate() {
    terminateChild(pid_);
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
}

bool ChildProcess::readMore(std::chrono::milliseconds timeout) {
    if (out_ < 0)
        return false;
    pollfd p{out_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    // A time-out or an interrupted poll still returns true, since the pipe remains open; callers
    // must watch their own deadline.
    if (ready <= 0)
        return ready == 0 || errno == EINTR;
    std::array<char, 4096> chunk{};
    const ssize_t n = ::read(out_, chunk.data(), chunk.size());
    if (n > 0) {
        output_.append(chunk.data(), static_cast<std::size_t>(n));
        return true;
    }
    if (n < 0 && errno == EINTR)
        return true;
    ::close(out_);
    out_ = -1;
    return false;
}

bool ChildProcess::waitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
        const int left = remainingMs(deadline);
        // The text is looked for once more, so the result rests on what was collected and not on
        // why reading stopped.
        if (left == 0 || !readMore(std::chrono::milliseconds(left)))
            return output_.find(text) != std::string::npos;
    }
    return true;
}

int ChildProcess::finish(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (out_ >= 0 && remainingMs(deadline) > 0)
        readMore(std::chrono::milliseconds(remainingMs(deadline)));
    // A pipe still open here means that the deadline passed first.
    if (out_ >= 0 || pid_ <= 0) {
        terminate();
        return -1;
    }
    // The output is closed, so the child is ending: wait on its pid descriptor for the rest.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, remainingMs(deadline));
        ::close(pidfd);
    }
    int status = 0;
    // WNOHANG keeps this from blocking past the deadline. Clearing pid_ after the reap stops a
    // later terminate from signalling a pid the system may have reused.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    terminate();
    return -1;
}

RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    ChildProcess child(argv);
    RunResult result;
    result.exitCode = child.finish(timeout);
    result.output = child.output();
    return result;
}

} // namespace interop
