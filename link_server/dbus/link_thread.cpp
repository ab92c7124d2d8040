#include "link_thread.h"

#include "link_bus_object.h"

#include <QMetaObject>
#include <memory>

namespace vortan {

LinkThread::LinkThread(QDBusConnection bus, QString path, QString creator, LinkOptions options)
    : bus_(std::move(bus)), path_(std::move(path)), creator_(std::move(creator)),
      options_(std::move(options)) {}

LinkThread::~LinkThread() {
    Stop();
    wait();
}

bool LinkThread::StartAndPublish() {
    std::future<bool> published = published_.get_future();
    start();
    if (published.get())
        return true;
    wait();
    return false;
}

void LinkThread::run() {
    auto link = std::make_unique<clsVortanLink>(std::move(options_));
    auto busObject = std::make_unique<LinkBusObject>(*link, creator_);
    connect(busObject.get(), &LinkBusObject::releaseRequested, this, &LinkThread::releaseRequested,
            Qt::DirectConnection);
    if (!bus_.registerObject(path_, busObject.get(), QDBusConnection::ExportAdaptors)) {
        published_.set_value(false);
        return;
    }
    link_ = link.get();
    busObject_ = busObject.get();
    published_.set_value(true);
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
