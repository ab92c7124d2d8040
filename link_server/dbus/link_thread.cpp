#include "link_thread.h"

#include "link_bus_object.h"

#include <QMetaObject>
#include <exception>
#include <memory>
#include <new>

namespace vortan {

QDBusError noMemoryForLink() {
    return QDBusError(QDBusError::NoMemory,
                      QStringLiteral("Not enough memory for a new link object"));
}

LinkThread::LinkThread(QDBusConnection bus, QString path, QString creator, LinkOptions options)
    : bus_(std::move(bus)), path_(std::move(path)), creator_(std::move(creator)),
      options_(std::move(options)) {}

LinkThread::~LinkThread() {
    Stop();
    wait();
}

QDBusError LinkThread::StartAndPublish() {
    std::future<QDBusError> published = published_.get_future();
    start();
    // start() does not report a thread that could not be created (no memory for its stack,
    // no threads left): such a thread is neither running nor finished, and run() never comes
    // to answer.
    if (!isRunning() && !isFinished())
        return QDBusError(QDBusError::NoMemory,
                          QStringLiteral("No thread could be started for a new link object: "
                                         "the server is out of memory or threads"));
    QDBusError error = published.get();
    if (error.isValid())
        wait();
    return error;
}

QDBusError LinkThread::BuildAndPublish(std::unique_ptr<LinkObject>& link,
                                       std::unique_ptr<LinkBusObject>& busObject) {
    try {
        link = std::make_unique<LinkObject>(std::move(options_));
        busObject = std::make_unique<LinkBusObject>(*link, creator_);
    } catch (const std::bad_alloc&) {
        return noMemoryForLink();
    } catch (const std::exception& error) {
        return QDBusError(QDBusError::Failed,
                          QStringLiteral("A new link object could not be made: ") +
                              QString::fromLocal8Bit(error.what()));
    }
    connect(busObject.get(), &LinkBusObject::releaseRequested, this, &LinkThread::releaseRequested,
            Qt::DirectConnection);
    if (!bus_.registerObject(path_, busObject.get(), QDBusConnection::ExportAdaptors))
        return QDBusError(QDBusError::Failed,
                          QStringLiteral("A new link object could not be published at ") + path_);
    return {};
}

void LinkThread::run() {
    std::unique_ptr<LinkObject> link;
    std::unique_ptr<LinkBusObject> busObject;
    if (const QDBusError error = BuildAndPublish(link, busObject); error.isValid()) {
        busObject.reset();
        link.reset();
        published_.set_value(error);
        return;
    }
    link_ = link.get();
    busObject_ = busObject.get();
    published_.set_value(QDBusError());
    exec();
    busObject_ = nullptr;
    link_ = nullptr;
    bus_.unregisterObject(path_);
    busObject.reset();
    link.reset();
}

void LinkThread::Stop() {
    if (stopping_)
        return;
    stopping_ = true;
    requestInterruption();
    LinkBusObject* target = busObject_;
    if (!target) {
        quit();
        return;
    }
    // Queued to the link's thread, where it also runs inside a reply wait or a cancel check;
    // the unload request ends a running operation at its next check.
    QMetaObject::invokeMethod(
        target,
        [this] {
            bus_.unregisterObject(path_);
            if (link_)
                link_->UnloadProcess();
            quit();
        },
        Qt::QueuedConnection);
}

} // namespace vortan
