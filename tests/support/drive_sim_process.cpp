/*
 * Starts the simulator with one socket as its stdin and stdout and talks to it in lines. Received
 * bytes collect in buffered_, from which readLine cuts whole lines. Lines that begin with "EVENT "
 * are put aside in events_, while the others answer the command in progress, up to its "OK". The
 * event calls search events_, so an event that arrives during a command is not lost. After stop
 * the descriptors are -1 and commands throw, but events already put aside can still be taken.
 */
#include "drive_sim_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Generous: a sanitizer build on a loaded machine starts slowly.
constexpr std::chrono::seconds kStartTimeout{60};
constexpr std::chrono::seconds kCommandTimeout{60};
constexpr std::chrono::seconds kStopTimeout{30};
constexpr std::string_view kEvent = "EVENT ";

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("DriveSimProcess: " + what);
}

} // namespace

DriveSimProcess::DriveSimProcess(std::vector<std::string> args) {
    const std::string program = binDir() + "/drive-sim";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // The pointers lead into the strings of argv, which must therefore stay unchanged until execv.
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    // A socket pair rather than pipes: writing to a child that has died gives EPIPE
    // through MSG_NOSIGNAL instead of killing the test with SIGPIPE.
    int fds[2];
    // Both ends close on exec, but the copies dup2 makes do not inherit that flag, so the child
    // keeps the socket as its stdin and stdout.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        fail(std::string("socketpair: ") + std::strerror(errno));
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        fail(std::string("fork: ") + std::strerror(errno));
    }
    if (pid_ == 0) {
        // Only async-signal-safe calls from here to exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // pid reveals that case.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(fds[1], STDIN_FILENO);
        ::dup2(fds[1], STDOUT_FILENO);
        ::close_range(3, ~0U, 0);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // With the child's end closed on this side, recv reports the end of the stream once the
    // child's own copies are gone.
    control_ = fds[0];
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));

    try {
        const std::string line = readLine(kStartTimeout);
        if (line.rfind("PTY ", 0) != 0)
            fail("unexpected first line '" + line + "' from " + program);
        ptyPath_ = line.substr(4);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the child must be ended and the
        // descriptors closed here.
        stop();
        throw;
    }
}

DriveSimProcess::~DriveSimProcess() {
    stop();
}

// A line already buffered is returned without a look at the clock. Otherwise it reads until a
// newline is in; time-out, error and end of stream throw, and bytes behind the newline stay for
// the next call.
std::string DriveSimProcess::readLine(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (const std::size_t newline = buffered_.find('\n'); newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        // Rounded up so that a rest of 0.4 ms becomes 1 and not 0, which would give up too early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            fail("no answer from drive-sim in time");
        pollfd p{control_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            fail(std::string("poll: ") + std::strerror(errno));
        // After a time-out or a signal the top of the loop decides by the deadline.
        if (ready <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::recv(control_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("drive-sim ended (output closed)");
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string DriveSimProcess::stat(std::string_view name) {
    // Whole words only: "WRITES" must not find the end of "MEMWRITES".
    const std::string line = " " + command("stats").at(0) + " ";
    std::string key = " ";
    key += name;
    key += ' ';
    const auto found = line.find(key);
    if (found == std::string::npos)
        throw std::runtime_error("no field " + key + "in: " + line);
    // In " RX 12 TX 7 " the key " RX " is found at 0, so the value starts at 4 and ends before the
    // blank at 6. The blank added at the end lets the last field end the same way.
    const auto at = found + key.size();
    return line.substr(at, line.find(' ', at) - at);
}

std::vector<std::uint8_t> DriveSimProcess::memory(std::uint32_t first, std::uint32_t size) {
    constexpr std::uint32_t kMostPerCommand = 65536;
    std::vector<std::uint8_t> bytes;
    // Splits large ranges: 70000 bytes are asked for as 65536 and then 4464.
    for (std::uint32_t at = first; at < first + size; at += kMostPerCommand) {
        const std::uint32_t n = std::min(kMostPerCommand, first + size - at);
        const std::string line =
            command("mem " + std::to_string(at) + " " + std::to_string(n)).at(0);
        // Skips four characters, then takes two hex digits at every third position: "mem 0A FF"
        // gives 0A at 4 and FF at 7. The test on i + 1 keeps both digits inside the line.
        for (std::size_t i = 4; i + 1 < line.size(); i += 3)
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::vector<std::string> DriveSimProcess::command(std::string_view line) {
    if (control_ < 0)
        fail("drive-sim is not running");
    std::string text(line);
    text += '\n';
    std::string_view rest = text;
    // send may take only part of the text, so the rest is sent again until nothing is left.
    while (!rest.empty()) {
        const ssize_t n = ::send(control_, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("cannot send '" + std::string(line) + "': " + std::strerror(errno));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::vector<std::string> lines;
    for (;;) {
        // The time-out starts anew for each line, so a long answer may take longer than
        // kCommandTimeout in all.
        std::string answer = readAnswer(kCommandTimeout);
        if (answer == "OK")
            return lines;
        if (answer.rfind("ERR", 0) == 0)
            fail(std::string("'").append(line).append("' failed: ").append(answer));
        lines.push_back(std::move(answer));
    }
}

std::string DriveSimProcess::readAnswer(std::chrono::milliseconds timeout) {
    for (;;) {
        std::string line = readLine(timeout);
        if (!line.starts_with(kEvent))
            return line;
        events_.push_back(std::move(line));
    }
}

std::string DriveSimProcess::waitEvent(std::string_view name, std::chrono::milliseconds timeout) {
    const std::string wanted = std::string(kEvent) + std::string(name);
    // Compares the beginning only, so a name also matches events that carry values behind it.
    const auto matches = [&](const std::string& line) { return line.starts_with(wanted); };
    // Events put aside earlier come first, the oldest match before later ones.
    if (const auto it = std::find_if(events_.begin(), events_.end(), matches);
        it != events_.end()) {
        std::string line = std::move(*it);
        events_.erase(it);
        return line;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Worked out again for each line, so that other events do not prolong the wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (control_ < 0 || left.count() <= 0)
            fail("no event '" + wanted + "' from drive-sim in time");
        std::string line = readLine(left);
        if (matches(line))
            return line;
        // No command is pending here, so a line that is not an event has nobody to answer.
        if (!line.starts_with(kEvent))
            fail("unexpected line '" + line + "' while waiting for '" + wanted + "'");
        events_.push_back(std::move(line));
    }
}

void DriveSimProcess::gatherEvents() {
    for (;;) {
        char chunk[4096];
        const ssize_t n = ::recv(control_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // nothing more now, or the end, which the next command reports
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
    std::string kept;
    std::size_t from = 0;
    for (std::size_t newline; (newline = buffered_.find('\n', from)) != std::string::npos;
         from = newline + 1) {
        std::string line = buffered_.substr(from, newline - from);
        if (line.starts_with(kEvent))
            events_.push_back(std::move(line));
        else
            kept.append(line).append("\n");
    }
    // The unfinished line at the end goes back too, to be completed by the next read: "EVENT
    // A\nOK\nEV" leaves "OK\nEV".
    buffered_ = kept + buffered_.substr(from);
}

std::optional<std::string> DriveSimProcess::takeEvent(std::string_view name) {
    if (control_ >= 0)
        gatherEvents();
    const std::string wanted = std::string(kEvent) + std::string(name);
    const auto it = std::find_if(events_.begin(), events_.end(),
                                 [&](const std::string& line) { return line.starts_with(wanted); });
    if (it == events_.end())
        return std::nullopt;
    std::string line = std::move(*it);
    events_.erase(it);
    return line;
}

// May be called again: with pid_ and the descriptors at -1 it only returns the stored status.
int DriveSimProcess::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        bool ended = false;
        // A pidfd becomes readable when its process ends, which allows a wait with a time limit
        // that waitpid does not offer.
        if (pidFd_ >= 0) {
            pollfd p{pidFd_, POLLIN, 0};
            const auto timeout = std::chrono::milliseconds(kStopTimeout).count();
            while (::poll(&p, 1, static_cast<int>(timeout)) < 0 && errno == EINTR) {
            }
            ended = (p.revents & POLLIN) != 0;
        }
        // Reached when SIGTERM had no effect within kStopTimeout. Without a pidfd no limit applies
        // and waitpid waits for as long as the child takes.
        if (!ended && pidFd_ >= 0)
            ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        // Once the child is reaped the kernel may give its pid to another process, so it must not
        // be signalled again.
        pid_ = -1;
    }
    if (pidFd_ >= 0) {
        ::close(pidFd_);
        pidFd_ = -1;
    }
    if (control_ >= 0) {
        ::close(control_);
        control_ = -1;
    }
    return status_;
}

} // namespace testsupport
