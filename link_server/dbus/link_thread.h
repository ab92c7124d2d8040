// The thread of one link object. The object is built, published, served and destroyed on
// this thread, so its timers, its reply waits and its port never meet another link's.
#pragma once

#include "cls_vortan_link.h"

#include <QDBusConnection>
#include <QString>
#include <QThread>
#include <atomic>
#include <future>

namespace vortan {

class LinkBusObject;

class LinkThread : public QThread {
    Q_OBJECT

public:
    LinkThread(QDBusConnection bus, QString path, QString creator, LinkOptions options);
    ~LinkThread() override;

    // Starts the thread and waits until the object is on the bus; false when it could not
    // be published (the thread has ended then).
    bool StartAndPublish();
    // Asks the link to end: a running operation or reply wait stops at once, the object
    // leaves the bus, and the thread finishes.
    void Stop();

    const QString& path() const { return path_; }
    const QString& creator() const { return creator_; }

signals:
    void releaseRequested();

protected:
    void run() override;

private:
    QDBusConnection bus_;
    QString path_;
    QString creator_;
    LinkOptions options_;
    std::promise<bool> published_;
    std::atomic<LinkBusObject*> busObject_{nullptr};
    clsVortanLink* link_ = nullptr; // used on the link's thread only
    bool stopping_ = false;         // used on the owner's thread only
};

} // namespace vortan
