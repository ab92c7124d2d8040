// A link object of the link server, seen from a client: finds (or starts) the server on
// the session bus, creates a link object and hands out its typed proxy, whose methods and
// signals are the link object's own.
#pragma once

#include "link_proxy.h" // LinkProxy, generated from the link object's interface file

#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <memory>

namespace linkclient {

class LinkClient : public QObject {
    Q_OBJECT
public:
    explicit LinkClient(QObject* parent = nullptr);
    ~LinkClient() override; // releases the link object

    // Reaches the server (starting VortanLink from this program's folder when the name has
    // no owner) and creates a link object, releasing the one it had. On failure returns false
    // and sets error(). A new link object comes with a new proxy: connect to its signals
    // after each success.
    bool connectToServer(int startTimeoutMs = 10000);
    QString error() const { return error_; }
    bool isConnected() const { return link_ != nullptr; }

    // The link object's typed proxy, null when not connected (or the server is lost).
    LinkProxy* link() const { return link_.get(); }

    // Asks the server to end the link object and waits for its answer (two seconds at most).
    void release();

signals:
    // The server left the bus (it crashed or was stopped), or the bus itself went away: the
    // link is gone with it.
    void serverLost();

private slots:
    void busDisconnected();

private:
    bool ensureServer(int timeoutMs);
    void loseLink(const QString& reason);
    bool startServer();

    QString error_;
    std::unique_ptr<LinkProxy> link_;
    std::unique_ptr<QDBusServiceWatcher> watcher_;
};

} // namespace linkclient
