/*
 * The signal handler writes one byte to a non-blocking pipe, and a notifier drains it from the
 * event loop, counting and announcing the interrupt there. The pipe is process-wide, so one
 * instance at a time can use it.
 */
#include "interrupt.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {
int pipeFds[2] = {-1, -1};

extern "C" void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = write(pipeFds[1], &byte, 1);
}
} // namespace

Interrupts::Interrupts() {
    // Without a pipe no handler is installed, so both signals keep the action they had.
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (read(pipeFds[0], buffer, sizeof buffer) > 0) {
            ++count_;
            emit interrupted(count_);
        }
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

Interrupts::~Interrupts() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    // Goes before the descriptor it watches is closed.
    notifier_.reset();
    for (int& fd : pipeFds)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

} // namespace cli
