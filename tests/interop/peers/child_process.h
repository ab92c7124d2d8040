// A program started as a child with its standard output and error joined into one pipe, for
// the independent peers (socat, mbpoll) that the interoperation tests and the benchmarks run.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace interop {

// Sends SIGTERM to pid and reaps it; sets pid to -1. Nothing when pid is not above 0.
void terminateChild(pid_t& pid);

// True when program is an executable file in one of PATH's folders.
bool onPath(std::string_view program);

class ChildProcess {
public:
    // Starts argv[0] (searched on PATH) with stdin on /dev/null. The child gets SIGTERM when this
    // process dies, so a crashed test leaves no peer behind. Throws std::runtime_error when the
    // program cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Everything the child has printed so far.
    const std::string& output() const { return output_; }

    // Waits up to timeout for more output and takes all that is there. False once the child has
    // closed its end and everything is taken.
    bool readMore(std::chrono::milliseconds timeout);

    // Takes output until text appears in it; false when the child ends or timeout passes first.
    bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout);

    // Collects the output to its end and reaps the child. Returns the exit code, or -1 when the
    // child did not end within timeout (it is then killed) or ended on a signal.
    int finish(std::chrono::milliseconds timeout);

    // Sends SIGTERM and reaps the child; nothing when it has ended already.
    void terminate();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

struct RunResult {
    int exitCode = -1; // -1 when killed for running too long
    std::string output;
};

// Runs a program to its end, killing it when it runs longer than timeout.
RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

} // namespace interop
