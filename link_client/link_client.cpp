#include "link_client.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace cli {

LinkClient::LinkClient() = default;

LinkClient::~LinkClient() {
    release();
}

bool LinkClient::ensureServer(int timeoutMs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        error_ = "no D-Bus session bus: " + bus.lastError().message();
        return false;
    }
    QDBusConnectionInterface* daemon = bus.interface();
    if (daemon->isServiceRegistered(kService))
        return true;

    // Watch before starting, so that a quick registration is not missed.
    QDBusServiceWatcher watcher(kService, bus, QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);

    const QString program = QCoreApplication::applicationDirPath() + "/VortanLink";
    if (!QFileInfo(program).isExecutable()) {
        error_ = "the link server is not running and " + program + " was not found";
        return false;
    }
    if (!QProcess::startDetached(program, {})) {
        error_ = "could not start " + program;
        return false;
    }
    if (!daemon->isServiceRegistered(kService))
        loop.exec();
    if (!daemon->isServiceRegistered(kService)) {
        error_ = "the link server did not appear on the session bus";
        return false;
    }
    return true;
}

bool LinkClient::connectToServer(int startTimeoutMs) {
    if (!ensureServer(startTimeoutMs))
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusInterface factory(kService, kFactoryPath, kFactoryInterface, bus);
    const QDBusReply<QDBusObjectPath> reply = factory.call("CreateLink");
    if (!reply.isValid()) {
        error_ = "the link server refused to create a link: " + reply.error().message();
        return false;
    }
    path_ = reply.value().path();
    watcher_ = std::make_unique<QDBusServiceWatcher>(kService, bus,
                                                     QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        link_.reset();
        emit serverLost();
    });
    link_ = std::make_unique<QDBusInterface>(kService, path_, kLinkInterface, bus);
    // Signals come from the server's unique name; connecting by the well-known name
    // lets the bus route them to us.
    bus.connect(kService, path_, kLinkInterface, "UpdateStatus", this,
                SLOT(onUpdateStatus(QString)));
    bus.connect(kService, path_, kLinkInterface, "UpDateProgress", this,
                SLOT(onUpDateProgress(short)));
    bus.connect(kService, path_, kLinkInterface, "UpdateDriveInfo", this,
                SLOT(onUpdateDriveInfo(QString, QString)));
    bus.connect(kService, path_, kLinkInterface, "EndProcess", this, SLOT(onEndProcess()));
    return true;
}

QVariant LinkClient::call(const QString& method, const QVariantList& args) {
    if (!link_) {
        error_ = "not connected to the link server";
        return {};
    }
    const QDBusMessage reply = link_->callWithArgumentList(QDBus::Block, method, args);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        error_ = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return {};
    }
    return reply.arguments().isEmpty() ? QVariant(true) : reply.arguments().front();
}

void LinkClient::release() {
    if (!link_)
        return;
    // Blocking, so the request has left before the program exits; the server would also
    // drop the object when we leave the bus.
    link_->setTimeout(2000);
    link_->call(QDBus::Block, "Release");
    link_.reset();
}

} // namespace cli
