#include "event_loop_waiter.h"

#include "link_error.h"
#include "serial_channel.h"

#include <QAbstractEventDispatcher>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <poll.h>
#include <sys/ioctl.h>

namespace vortan {

namespace {

// A device that went away (a closed pseudo-terminal, an unplugged adapter) reports itself
// readable for ever with nothing to read; bytes it left behind are still taken first.
bool HungUp(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0)
        return false;
    int queued = 0;
    return ::ioctl(fd, FIONREAD, &queued) != 0 || queued <= 0;
}

// Waits shorter than this (the silence before a request, a few character times) sleep on the
// descriptor alone: the event loop's timers count whole milliseconds, which would stretch
// 1.75 ms of silence to 2 ms on every request, and no client call needs serving sooner.
constexpr double kBriefWaitSeconds = 0.005;

[[noreturn]] void ThrowHungUp(SerialChannel& channel) {
    channel.DeviceLost(kDeviceHungUp);
}

void WaitBriefly(SerialChannel& channel, int fd, double seconds) {
    const auto ns = static_cast<long>(std::max(seconds, 0.0) * 1e9);
    const timespec timeout{0, ns};
    pollfd p{fd, POLLIN, 0};
    if (::ppoll(&p, 1, &timeout, nullptr) > 0 && HungUp(fd))
        ThrowHungUp(channel);
}

} // namespace

void EventLoopWaiter::WaitForInput(SerialChannel& channel, double seconds) {
    const int fd = channel.descriptor();
    if (fd < 0)
        throw LinkError(err::OpenPortBeforeReading);
    if (seconds < kBriefWaitSeconds) {
        WaitBriefly(channel, fd, seconds);
        return;
    }
    const std::uint64_t generation = channel.generation();

    bool ready = false;
    bool timeUp = false;
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        ready = true;
        notifier.setEnabled(false);
    });
    // A client may close the port from inside this wait; the notifier must not outlive
    // the descriptor it watches, which the next open may hand out again.
    channel.setCloseObserver([&] { notifier.setEnabled(false); });
    const auto forgetObserver = qScopeGuard([&] { channel.setCloseObserver({}); });

    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] { timeUp = true; });
    timer.start(static_cast<int>(std::ceil(std::max(seconds, 0.0) * 1000.0)));

    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    while (!ready && !timeUp) {
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
        if (channel.generation() != generation)
            throw LinkError(err::OpenPortBeforeReading);
        if (QThread::currentThread()->isInterruptionRequested())
            throw LinkError(err::Cancelled);
    }
    if (ready && HungUp(fd))
        ThrowHungUp(channel);
}

void EventLoopWaiter::Sleep(double seconds) {
    bool timeUp = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { timeUp = true; });
    timer.start(static_cast<int>(std::ceil(std::max(seconds, 0.0) * 1000.0)));
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    while (!timeUp && !QThread::currentThread()->isInterruptionRequested())
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace vortan
