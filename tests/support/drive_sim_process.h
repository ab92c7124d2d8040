// drive-sim as a child process of a test: started with its options, its pty path read from
// its first line, driven through its control commands, and stopped (SIGTERM) when the
// object goes. The child gets SIGTERM if the test process dies, so none outlives a crash.
// (The kernel ties that signal to the thread that started the child: create the object
// on a thread that lives as long as it.)
#pragma once

#include "bin_dir.h"
#include "pty_pair.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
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

    // Sends one control command and returns the lines printed before its "OK" (event
    // lines excepted). Throws std::runtime_error on "ERR ...", when the process ends, or
    // after a generous time-out.
    std::vector<std::string> command(std::string_view line);

    // One field of the "stats" line ("RX", "TX", "BAUD", "MEMWRITES", ...).
    std::string stat(std::string_view name);

    // The drive's memory from `first` on, `size` bytes, through its `mem` command.
    std::vector<std::uint8_t> memory(std::uint32_t first, std::uint32_t size);

    // Waits for the next event line ("EVENT ...", printed by drive-sim on its own) that
    // starts with "EVENT " + name and returns it whole; other events stay for later calls.
    // Throws std::runtime_error when the process ends or after the time-out.
    std::string waitEvent(std::string_view name,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // The same without waiting, for a test that waits in its own event loop (a QSocketNotifier
    // on controlFd()): the event if drive-sim has printed it by now, else nothing.
    std::optional<std::string> takeEvent(std::string_view name);
    // Readable whenever drive-sim has printed something not read yet.
    int controlFd() const { return control_; }

    // Sends SIGTERM and waits for the process; returns its exit status (as from
    // waitpid). Called by the destructor when not called before.
    int stop();

private:
    std::string readLine(std::chrono::milliseconds timeout);
    // Moves the whole event lines of what drive-sim has printed by now into events_, without
    // waiting; other lines stay in order for the command they answer.
    void gatherEvents();
    // The next line that is not an event; events met on the way are kept.
    std::string readAnswer(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int pidFd_ = -1;
    int control_ = -1; // our end of the child's stdin and stdout
    std::string ptyPath_;
    std::string buffered_;
    std::deque<std::string> events_;
    int status_ = 0;
};

} // namespace testsupport
