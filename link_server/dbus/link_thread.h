// The thread of one link object. The object is built, published, served and destroyed on
// this thread, so its timers, its reply waits and its port never meet another link's.
#pragma once

#include "link_object.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QString>
#include <QThread>
#include <atomic>
#include <future>

namespace vortan {

class LinkBusObject;

// The answer to a creator when memory for a new link ran out.
QDBusError noMemoryForLink();

class LinkThread : public QThread {
    Q_OBJECT

public:
    LinkThread(QDBusConnection bus, QString path, QString creator, LinkOptions options);
    ~LinkThread() override;

    // Starts the thread and waits until the object is on the bus. When the thread cannot be
    // started, or the object cannot be made or published, the error to answer its creator
    // with (the thread has ended then); an invalid error when the object is on the bus.
    QDBusError StartAndPublish();
    // Asks the link to end: a running operation or reply wait stops at once, the object
    // leaves the bus, and the thread finishes.
    void Stop();

    const QString& path() const { return path_; }
    const QString& creator() const { return creator_; }

signals:
    // The creator let go of the object; `call` is its Release call, still to be answered.
    void releaseRequested(const QDBusMessage& call);

protected:
    void run() override;

private:
    QDBusError BuildAndPublish(std::unique_ptr<LinkObject>& link,
                               std::unique_ptr<LinkBusObject>& busObject);

    QDBusConnection bus_;
    QString path_;
    QString creator_;
    LinkOptions options_;
    std::promise<QDBusError> published_;
    std::atomic<LinkBusObject*> busObject_{nullptr};
    LinkObject* link_ = nullptr; // used on the link's thread only
    bool stopping_ = false;      // used on the owner's thread only
};

} // namespace vortan
