// A link object of the link server, seen from a client: finds (or starts) the server on
// the session bus, creates a link object and hands out its typed proxy, whose methods and
// signals are the link object's own.
#pragma once

#include "link_proxy.h" // LinkProxy, generated from the link object's interface file

#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <memory>
#include <utility>

namespace linkclient {

// Runs done with the reply once it is there, from the event loop; not at all once context has
// gone. The way every caller that must not wait hears from the server.
template <typename Done>
void WhenAnswered(const QDBusPendingCall& call, QObject* context, Done done) {
    auto* watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, done = std::move(done)] {
                         watcher->deleteLater();
                         done(*watcher);
                     });
}

class LinkClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kStartTimeoutMs = 10000; // a server started here may take this long
    static constexpr int kReleaseTimeoutMs = 2000;

    explicit LinkClient(QObject* parent = nullptr);
    ~LinkClient() override; // releases the link object

    // Reaches the server (starting VortanLink from this program's folder when the name has
    // no owner) and creates a link object, releasing the one it had. On failure returns false
    // and sets error(). A new link object comes with a new proxy: connect to its signals
    // after each success. Runs the event loop while it waits.
    bool connectToServer(int startTimeoutMs = kStartTimeoutMs);
    // The same without waiting: connected() or connectFailed() follows from the event loop.
    // The link object it had is let go at once; a call while one is on its way starts afresh.
    void connectToServerAsync(int startTimeoutMs = kStartTimeoutMs);
    bool isConnecting() const { return attempt_ != nullptr; }

    QString error() const { return error_; }
    bool isConnected() const { return link_ != nullptr; }

    // The link object's typed proxy, null when not connected (or the server is lost).
    LinkProxy* link() const { return link_.get(); }

    // Asks the server to end the link object and waits for its answer (timeoutMs at most; 0:
    // sent, not waited for: the server drops the object when we leave the bus anyway).
    void release(int timeoutMs = kReleaseTimeoutMs);

signals:
    void connected();
    void connectFailed(const QString& error);
    // The server left the bus (it crashed or was stopped), or the bus itself went away: the
    // link is gone with it.
    void serverLost();

private slots:
    void busDisconnected();

private:
    // An attempt's watchers, timer and replies live under one object: dropped, they go with it
    // (later: one of them may be the sender of the signal that drops it).
    struct DeleteLater {
        void operator()(QObject* object) const { object->deleteLater(); }
    };
    using Attempt = std::unique_ptr<QObject, DeleteLater>;

    void createLink(QObject* attempt);
    void linkCreated(QObject* attempt, const QString& path);
    void fail(QObject* attempt, const QString& reason);
    void loseLink(const QString& reason);
    bool startServer();

    QString error_;
    std::unique_ptr<LinkProxy> link_;
    std::unique_ptr<QDBusServiceWatcher> watcher_;
    Attempt attempt_;
    bool creating_ = false; // the attempt has asked for its link object
};

} // namespace linkclient
