#include "link_client.h"

#include "factory_proxy.h"
#include "link_names.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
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

bool LinkClient::connectToServer(int startTimeoutMs) {
    connectToServerAsync(startTimeoutMs);
    if (isConnecting()) {
        QEventLoop loop;
        connect(this, &LinkClient::connected, &loop, &QEventLoop::quit);
        connect(this, &LinkClient::connectFailed, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return isConnected();
}

void LinkClient::connectToServerAsync(int startTimeoutMs) {
    release(0); // a new link replaces the old one, which the server would keep otherwise
    watcher_.reset();
    attempt_ = Attempt(new QObject);
    creating_ = false;
    QObject* attempt = attempt_.get();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QTimer::singleShot(0, attempt, [this, attempt, bus] {
            fail(attempt, "no D-Bus session bus: " + bus.lastError().message());
        });
        return;
    }
    // Watched before the question, so that a registration in between is not missed.
    auto* registration = new QDBusServiceWatcher(
        linknames::kService, bus, QDBusServiceWatcher::WatchForRegistration, attempt);
    connect(registration, &QDBusServiceWatcher::serviceRegistered, attempt,
            [this, attempt] { createLink(attempt); });
    const QDBusPendingCall owned =
        bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), QString(linknames::kService));
    WhenAnswered(owned, attempt,
                 [this, attempt, startTimeoutMs](const QDBusPendingReply<bool>& reply) {
                     if (reply.isValid() && reply.value()) {
                         createLink(attempt);
                         return;
                     }
                     if (!startServer()) {
                         fail(attempt, error_);
                         return;
                     }
                     QTimer::singleShot(startTimeoutMs, attempt, [this, attempt] {
                         fail(attempt, "the link server did not appear on the session bus");
                     });
                 });
}

void LinkClient::createLink(QObject* attempt) {
    // Once per attempt: the registration and the answer to the question may both say so.
    if (attempt != attempt_.get() || creating_)
        return;
    creating_ = true;
    FactoryProxy factory(linknames::kService, linknames::kFactoryPath,
                         QDBusConnection::sessionBus());
    WhenAnswered(factory.CreateLink(), attempt,
                 [this, attempt](const QDBusPendingReply<QDBusObjectPath>& reply) {
                     if (!reply.isValid())
                         fail(attempt, "the link server refused to create a link: " +
                                           reply.error().message());
                     else
                         linkCreated(attempt, reply.value().path());
                 });
}

void LinkClient::linkCreated(QObject* attempt, const QString& path) {
    if (attempt != attempt_.get())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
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
    link_ = std::make_unique<LinkProxy>(linknames::kService, path, bus);
    attempt_.reset();
    emit connected();
}

void LinkClient::fail(QObject* attempt, const QString& reason) {
    if (attempt != attempt_.get())
        return;
    error_ = reason;
    attempt_.reset();
    emit connectFailed(reason);
}

void LinkClient::busDisconnected() {
    if (!link_)
        return;
    watcher_.reset();
    loseLink("the session bus went away");
}

void LinkClient::loseLink(const QString& reason) {
    if (!link_)
        return;
    link_.reset();
    error_ = reason;
    emit serverLost();
}

void LinkClient::release(int timeoutMs) {
    if (!link_)
        return;
    // Waited for, so the request has left before the program exits; the server would also
    // drop the object when we leave the bus.
    if (timeoutMs > 0) {
        link_->setTimeout(timeoutMs);
        link_->Release().waitForFinished();
    } else {
        link_->Release();
    }
    link_.reset();
}

} // namespace linkclient
