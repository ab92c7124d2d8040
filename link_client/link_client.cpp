#include "link_client.h"

#include "factory_proxy.h"
#include "link_names.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace linkclient {

LinkClient::LinkClient(QObject* parent) : QObject(parent) {}

LinkClient::~LinkClient() {
    release();
}

// The server outlives this client, so it must not hold our standard streams: a client read
// through a pipe would otherwise keep the reader waiting until the server ends.
bool LinkClient::startServer() {
    const QString program = QCoreApplication::applicationDirPath() + "/VortanLink";
    if (!QFileInfo(program).isExecutable()) {
        error_ = "the link server is not running and " + program + " was not found";
        return false;
    }
    QProcess server;
    server.setProgram(program);
    server.setStandardInputFile(QProcess::nullDevice());
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    if (!server.startDetached()) {
        error_ = "could not start " + program;
        return false;
    }
    return true;
}

bool LinkClient::ensureServer(int timeoutMs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        error_ = "no D-Bus session bus: " + bus.lastError().message();
        return false;
    }
    QDBusConnectionInterface* daemon = bus.interface();
    if (daemon->isServiceRegistered(linknames::kService))
        return true;

    // Watch before starting, so that a quick registration is not missed.
    QDBusServiceWatcher watcher(linknames::kService, bus,
                                QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!startServer())
        return false;
    if (!daemon->isServiceRegistered(linknames::kService))
        loop.exec();
    if (!daemon->isServiceRegistered(linknames::kService)) {
        error_ = "the link server did not appear on the session bus";
        return false;
    }
    return true;
}

bool LinkClient::connectToServer(int startTimeoutMs) {
    release(); // a new link replaces the old one, which the server would keep otherwise
    if (!ensureServer(startTimeoutMs))
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    FactoryProxy factory(linknames::kService, linknames::kFactoryPath, bus);
    QDBusPendingReply<QDBusObjectPath> reply = factory.CreateLink();
    reply.waitForFinished();
    if (!reply.isValid()) {
        error_ = "the link server refused to create a link: " + reply.error().message();
        return false;
    }
    // A bus that goes away takes the server's leaving with it: the bus says so only to us.
    const QString local = QStringLiteral("/org/freedesktop/DBus/Local");
    const QString localInterface = QStringLiteral("org.freedesktop.DBus.Local");
    bus.disconnect({}, local, localInterface, QStringLiteral("Disconnected"), this,
                   SLOT(busDisconnected()));
    bus.connect({}, local, localInterface, QStringLiteral("Disconnected"), this,
                SLOT(busDisconnected()));
    watcher_ = std::make_unique<QDBusServiceWatcher>(linknames::kService, bus,
                                                     QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceUnregistered, this,
                     [this] { loseLink("the link server went away"); });
    // The proxy subscribes by the well-known name; the bus routes the signals that the
    // server sends from its unique name to it.
    link_ = std::make_unique<LinkProxy>(linknames::kService, reply.value().path(), bus);
    return true;
}

void LinkClient::busDisconnected() {
    if (!link_)
        return;
    watcher_.reset();
    loseLink("the session bus went away");
}

void LinkClient::loseLink(const QString& reason) {
    link_.reset();
    error_ = reason;
    emit serverLost();
}

void LinkClient::release() {
    if (!link_)
        return;
    // Waited for, so the request has left before the program exits; the server would also
    // drop the object when we leave the bus.
    link_->setTimeout(2000);
    link_->Release().waitForFinished();
    link_.reset();
}

} // namespace linkclient
