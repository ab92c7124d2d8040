// drive-sim as a child process of a test: started with its options, its pty path read from
// its first line, driven through its control commands, and stopped (SIGTERM) when the
// object goes. The child gets SIGTERM if the test process dies, so none outlives a crash.
// (The kernel ties that signal to the thread that started the child: create the object
// on a thread that lives as long as it.)
#pragma once

#include "bin_dir.h"
#include "pty_pair.h"

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class DriveSimProcess {
public:
    // Starts <binDir()>/drive-sim with args and waits for its "PTY " line.
    // Throws std::runtime_error when it does not start or does not get ready in time.
    explicit DriveSimProcess(std::vector<std::string> args = {});
    ~DriveSimProcess();
    DriveSimProcess(const DriveSimProcess&) = delete;
    DriveSimProcess& operator=(const DriveSimProcess&) = delete;

    const std::string& ptyPath() const { return ptyPath_; }
    pid_t pid() const { return pid_; }

    // Sends one control command and returns the lines printed before its "OK".
    // Throws std::runtime_error on "ERR ...", when the process ends, or after a
    // generous time-out.
    std::vector<std::string> command(std::string_view line);

    // Sends SIGTERM and waits for the process; returns its exit status (as from
    // waitpid). Called by the destructor when not called before.
    int stop();

private:
    std::string readLine(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int pidFd_ = -1;
    int control_ = -1; // our end of the child's stdin and stdout
    std::string ptyPath_;
    std::string buffered_;
    int status_ = 0;
};

} // namespace testsupport
