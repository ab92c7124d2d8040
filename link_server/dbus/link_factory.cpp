#include "link_factory.h"

#include "factory_adaptor.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace vortan {

LinkFactory::LinkFactory(QDBusConnection bus, std::filesystem::path appFolder, int idleExitMs,
                         QObject* parent)
    : QObject(parent), bus_(std::move(bus)), appFolder_(std::move(appFolder)) {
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
    idleTimer_.start();
}

LinkFactory::~LinkFactory() {
    for (auto& [number, thread] : links_)
        thread->Stop();
    links_.clear(); // each waits for its thread
}

QDBusObjectPath LinkFactory::CreateLink() {
    const QString creator = calledFromDBus() ? message().service() : QString();
    const int number = ++lastNumber_;
    const QString path = QString::fromLatin1(kLinkPathPrefix) + QString::number(number);

    LinkOptions options;
    options.appFolder = appFolder_;
    // Two drives' traces must never interleave or truncate each other.
    options.logFileName =
        links_.empty() ? "Tesmark.log" : "Tesmark-" + std::to_string(number) + ".log";

    auto thread = std::make_unique<LinkThread>(bus_, path, creator, std::move(options));
    connect(
        thread.get(), &LinkThread::releaseRequested, this, [this, number] { DestroyLink(number); },
        Qt::QueuedConnection);
    connect(
        thread.get(), &QThread::finished, this, [this, number] { ThreadFinished(number); },
        Qt::QueuedConnection);
    if (!thread->StartAndPublish()) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::Failed, QStringLiteral("Could not publish ") + path);
        return {};
    }
    idleTimer_.stop();
    links_.emplace(number, std::move(thread));
    if (!creator.isEmpty() && !watcher_.watchedServices().contains(creator)) {
        watcher_.addWatchedService(creator);
        // A creator that left before the watch began would keep its object for ever.
        if (!bus_.interface()->isServiceRegistered(creator))
            CreatorLeft(creator);
    }
    return QDBusObjectPath(path);
}

void LinkFactory::DestroyLink(int number) {
    if (const auto it = links_.find(number); it != links_.end())
        it->second->Stop();
}

void LinkFactory::CreatorLeft(const QString& service) {
    watcher_.removeWatchedService(service);
    for (auto& [number, thread] : links_)
        if (thread->creator() == service)
            thread->Stop();
}

void LinkFactory::ThreadFinished(int number) {
    const auto it = links_.find(number);
    if (it == links_.end())
        return;
    it->second->wait();
    links_.erase(it);
    CheckIdle();
}

void LinkFactory::CheckIdle() {
    if (links_.empty())
        idleTimer_.start();
}

} // namespace vortan
