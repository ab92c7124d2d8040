/*
 * Creates link objects on request, each on a thread of its own, and keeps them in links_ by number
 * until their threads have ended. CreateLink checks the caller and the limits, then Create starts
 * the thread and publishes the object. A release and a creator leaving the bus both merely stop
 * the thread; its finished signal leads to ThreadFinished, and Forget joins it, erases the entry
 * and answers the waiting Release calls. While no link exists the idle timer runs, and its end
 * emits idle.
 */
#include "link_factory.h"

#include "factory_adaptor.h"
#include "link_names.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>
#include <algorithm>
#include <cstdio>
#include <new>
#include <set>
#include <unistd.h>

namespace vortan {

// Number 1 gives "Tesmark.log", number 3 gives "Tesmark-3.log".
std::string logFileName(int logNumber) {
    return logNumber == 1 ? "Tesmark.log" : "Tesmark-" + std::to_string(logNumber) + ".log";
}

LinkFactory::LinkFactory(QDBusConnection bus, LinkOptions options, int idleExitMs, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), options_(std::move(options)) {
    new FactoryAdaptor(this);
    watcher_.setConnection(bus_);
    watcher_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, this, &LinkFactory::CreatorLeft);
    idleTimer_.setSingleShot(true);
    idleTimer_.setInterval(idleExitMs);
    connect(&idleTimer_, &QTimer::timeout, this, [this] {
        if (links_.empty())
            emit idle();
    });
    // Started at once, so a server that nobody asks for a link also becomes idle after idleExitMs.
    idleTimer_.start();
}

LinkFactory::~LinkFactory() {
    // All threads are told to stop before the first is waited for, so they can wind down side by
    // side instead of one after another.
    for (auto& [number, link] : links_)
        link.thread->Stop();
    while (!links_.empty())
        Forget(links_.begin());
}

QDBusObjectPath LinkFactory::CreateLink() {
    // Empty for a call from within the process; such a link has no creator to be watched.
    const QString creator = calledFromDBus() ? message().service() : QString();
    QDBusError error = RefusalFor(creator);
    QDBusObjectPath path;
    if (!error.isValid()) {
        try {
            path = Create(creator, error);
        } catch (const std::bad_alloc&) {
            error = noMemoryForLink();
        }
    }
    // An error can come from the refusal, from the start of the thread or from lack of memory; all
    // are answered here, and the path returned with them is empty.
    if (error.isValid() && calledFromDBus())
        sendErrorReply(error.type(), error.message());
    return path;
}

QDBusError LinkFactory::RefusalFor(const QString& creator) const {
    // A session service reads and writes files with its owner's rights: a bus that admits
    // other users (a system-wide or misconfigured one) must not lend them those rights.
    if (calledFromDBus()) {
        // The bus itself is asked for the caller's user, and a failed query refuses the call just
        // as a foreign user does.
        const QDBusReply<uint> uid = bus_.interface()->serviceUid(creator);
        if (!uid.isValid() || uid.value() != ::getuid()) {
            const QString who = uid.isValid() ? QStringLiteral("user %1").arg(uid.value())
                                              : QStringLiteral("an unknown user");
            std::fprintf(stderr,
                         "VortanLink: CreateLink from %s (%s) refused: this server serves user "
                         "%u only\n",
                         qPrintable(creator), qPrintable(who), ::getuid());
            return QDBusError(QDBusError::AccessDenied,
                              QStringLiteral("This server serves only the connections of user "
                                             "%1, which runs it")
                                  .arg(::getuid()));
        }
    }
    // A link that is stopping still counts until its thread has finished and Forget has erased it.
    const auto own = std::count_if(links_.begin(), links_.end(), [&](const auto& entry) {
        return entry.second.thread->creator() == creator;
    });
    if (static_cast<std::size_t>(own) >= kMaxLinksPerConnection)
        return QDBusError(QDBusError::LimitsExceeded,
                          QStringLiteral("This connection already has %1 link objects, the most "
                                         "one connection may have: release one first")
                              .arg(kMaxLinksPerConnection));
    if (links_.size() >= kMaxLinks)
        return QDBusError(QDBusError::LimitsExceeded,
                          QStringLiteral("The server already serves %1 link objects, the most it "
                                         "may serve: release one first")
                              .arg(kMaxLinks));
    return {};
}

QDBusObjectPath LinkFactory::Create(const QString& creator, QDBusError& error) {
    // Numbers are not reused, even after a failed start, so a late queued signal for an old number
    // cannot hit a newer link.
    const int number = ++lastNumber_;
    const QString path = QString::fromLatin1(linknames::kLinkPathPrefix) + QString::number(number);
    const int logNumber = FreeLogNumber();

    LinkOptions options = options_;
    // Two drives' traces must never interleave or truncate each other.
    options.logFileName = logFileName(logNumber);

    auto thread = std::make_unique<LinkThread>(bus_, path, creator, std::move(options));
    // Queued with this object as context, so the work runs later in the factory's event loop. A
    // direct call would run on the emitting thread and touch links_ from there. Both connections
    // are made before the start, so an early end is not missed.
    connect(
        thread.get(), &LinkThread::releaseRequested, this,
        [this, number](const QDBusMessage& call) { DestroyLink(number, call); },
        Qt::QueuedConnection);
    connect(
        thread.get(), &QThread::finished, this, [this, number] { ThreadFinished(number); },
        Qt::QueuedConnection);
    error = thread->StartAndPublish();
    // Leaves before links_ and the timer are touched, so a failed start neither uses up a place
    // nor puts off the idle exit.
    if (error.isValid())
        return {};
    idleTimer_.stop();
    links_.emplace(number, Link{std::move(thread), logNumber, {}});
    // One watch serves all links of a creator, so it is added only for the first.
    if (!creator.isEmpty() && !watcher_.watchedServices().contains(creator)) {
        watcher_.addWatchedService(creator);
        // A creator that left before the watch began would keep its object for ever.
        if (!bus_.interface()->isServiceRegistered(creator))
            CreatorLeft(creator);
    }
    return QDBusObjectPath(path);
}

int LinkFactory::FreeLogNumber() const {
    // Number 1 is given only when no link is alive; otherwise the search starts at 2, even if the
    // holder of 1 has gone. With 1 and 3 taken the result is 2, and with only 2 taken it is 3.
    if (links_.empty())
        return 1;
    // The lowest number no living link holds, so secondary files never outnumber the links
    // that were alive at one time.
    std::set<int> taken;
    for (const auto& [number, link] : links_)
        taken.insert(link.logNumber);
    int free = 2;
    while (taken.contains(free))
        ++free;
    return free;
}

void LinkFactory::DestroyLink(int number, const QDBusMessage& releaseCall) {
    const bool answer = releaseCall.type() == QDBusMessage::MethodCallMessage;
    const auto it = links_.find(number);
    if (it == links_.end()) {
        // Its thread has already ended, for its creator left the bus meanwhile.
        if (answer)
            bus_.send(releaseCall.createReply());
        return;
    }
    // Kept until Forget has removed the link; a repeated Release is added to the list and answered
    // too.
    if (answer)
        it->second.releaseCalls.push_back(releaseCall);
    it->second.thread->Stop();
}

void LinkFactory::CreatorLeft(const QString& service) {
    watcher_.removeWatchedService(service);
    // Stops every link of that connection but erases none, so the loop's iterators stay valid; the
    // entries go when ThreadFinished runs.
    for (auto& [number, link] : links_)
        if (link.thread->creator() == service)
            link.thread->Stop();
}

void LinkFactory::ThreadFinished(int number) {
    const auto it = links_.find(number);
    // The entry may be missing, for a thread whose start failed was never added to links_.
    if (it == links_.end())
        return;
    Forget(it);
    CheckIdle();
}

void LinkFactory::Forget(std::map<int, Link>::iterator it) {
    // A QThread must not be destroyed while it runs, so the thread is joined before erase deletes
    // it.
    it->second.thread->wait();
    // Moved out first, because erase destroys the list together with the link.
    std::vector<QDBusMessage> releaseCalls = std::move(it->second.releaseCalls);
    links_.erase(it);
    // The link is gone now: off the bus, its port and log closed, its thread joined.
    for (const QDBusMessage& call : releaseCalls)
        bus_.send(call.createReply());
}

void LinkFactory::CheckIdle() {
    // Starts the full idle time anew once the last link has gone; Create stops it again.
    if (links_.empty())
        idleTimer_.start();
}

} // namespace vortan
