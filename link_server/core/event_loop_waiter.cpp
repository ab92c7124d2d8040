#include "event_loop_waiter.h"

#include "cls_modbus.h"
#include "link_error.h"
#include "port_probe.h"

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

} // namespace

void EventLoopWaiter::WaitForInput(clsModbus& channel, double seconds) {
    const int fd = channel.descriptor();
    if (fd < 0)
        throw LinkError(err::OpenPortBeforeReading);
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
    if (ready && HungUp(fd)) {
        channel.LineLost();
        throw LinkError(err::PortNotOpen, linkErrorText(err::PortNotOpen) + " - " +
                                              PortDevicePath(channel.CommPort()) +
                                              ": the device hung up");
    }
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
