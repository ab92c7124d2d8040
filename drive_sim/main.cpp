// drive-sim: a simulated motor drive on a pseudo-terminal (see --help).
#include "drive_model.h"
#include "frame_log.h"
#include "options.h"
#include "pty_line.h"
#include "simulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// The --link symlink, removed at exit if it still points at our slave device.
class LinkGuard {
public:
    LinkGuard(std::string path, const std::string& target) : path_(std::move(path)) {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(path_, ec)))
            fs::remove(path_, ec);
        fs::create_symlink(target, path_); // throws with the reason
        target_ = target;
    }
    // Points the link at a new device in one step (a new link renamed over the old one), so
    // the PC never finds the name missing or half made.
    void retarget(const std::string& target) {
        namespace fs = std::filesystem;
        if (target.empty()) {
            // Gone with the device, as udev removes an adapter's names: a stale link could
            // lead the PC to whatever device takes the old number next.
            std::error_code ec;
            if (fs::read_symlink(path_, ec) == target_ && !ec)
                fs::remove(path_, ec);
            target_.clear();
            return;
        }
        const std::string fresh = path_ + ".new";
        std::error_code ec;
        fs::remove(fresh, ec);
        fs::create_symlink(target, fresh);
        fs::rename(fresh, path_);
        target_ = target;
    }
    ~LinkGuard() {
        std::error_code ec;
        if (std::filesystem::read_symlink(path_, ec) == target_ && !ec)
            std::filesystem::remove(path_, ec);
    }
    LinkGuard(const LinkGuard&) = delete;
    LinkGuard& operator=(const LinkGuard&) = delete;

private:
    std::string path_;
    std::string target_;
};

// A descriptor 0 to 2 that is not open would be handed to the pty or the signalfd, which
// would then be taken for stdin or stdout: keep them occupied.
void occupyStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
}

int runDrive(const drivesim::Options& options) {
    occupyStandardDescriptors();
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    drivesim::UniqueFd signals(::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals)
        throw std::system_error(errno, std::generic_category(), "signalfd");

    drivesim::DriveModel model(options.drive);
    if (!options.memoryFile.empty() && std::filesystem::exists(options.memoryFile)) {
        const std::string error = model.memory().load(options.memoryFile);
        if (!error.empty()) {
            std::fprintf(stderr, "drive-sim: memory file not loaded: %s\n", error.c_str());
            return 2;
        }
    }
    drivesim::FrameLog log(options.logFile, options.verbose);
    drivesim::PtyLine line(options.drive.baud);
    std::optional<LinkGuard> link;
    if (!options.link.empty())
        link.emplace(options.link, line.slavePath());
    const std::string path = line.slavePath();
    drivesim::Simulator::Relink relink;
    if (link)
        relink = [&link](const std::string& target) { link->retarget(target); };
    drivesim::Simulator simulator(options, model, std::move(line), log, std::move(relink));
    drivesim::Simulator::print("PTY " + path);
    return simulator.run(signals.get());
}

} // namespace

int main(int argc, char** argv) {
    drivesim::Options options;
    try {
        options = drivesim::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "drive-sim: %s\n", e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(drivesim::helpText(), stdout);
        return 0;
    }
    try {
        return runDrive(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "drive-sim: %s\n", e.what());
        return 2;
    }
}
