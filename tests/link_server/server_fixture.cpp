/*
 * Runs the server program as a child process for the tests and talks to it over the session bus.
 * ServerProcess starts it and returns from its constructor only once the service name is
 * registered; a BusLink then asks the factory for a link and sends its calls to the object path it
 * got back. Waiting is done in waitUntil, which keeps Qt events running. A test that wants a
 * private bus must call startOwnBus before anything opens the session bus, because Qt keeps that
 * connection once made.
 */
#include "server_fixture.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>

// Stands outside the namespace because GoogleTest finds it by argument lookup, and QString is a
// global type.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace linktest {

QString binDir() {
    // The environment wins over the compiled-in path, and the application's own directory is the
    // last resort.
    const QByteArray fromEnv = qgetenv("TESMARK_BIN_DIR");
    if (!fromEnv.isEmpty())
        return QString::fromLocal8Bit(fromEnv);
#ifdef TESMARK_BIN_DIR
    return QStringLiteral(TESMARK_BIN_DIR);
#else
    return QCoreApplication::applicationDirPath();
#endif
}

void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    // The texts compared are the English ones: the server's number and date texts follow the
    // system's locale, and its system error texts the C library's, which the application sets
    // from the environment when it starts. A user's own locale must not change them.
    qputenv("LC_ALL", "en_US");
    // QCoreApplication keeps a reference to argc and uses argv later, so both must live as long as
    // it does.
    static int argc = 1;
    static char name[] = "link_server_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        // One last check, since the condition may have come true just as the time ran out.
        if (deadline.hasExpired())
            return condition();
        QEventLoop loop;
        // Ends the loop after 20 ms, so the condition is polled at that pace while events are
        // served in between.
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QByteArray startOwnBus(QProcess& daemon, const QStringList& arguments) {
    // Without forking, the daemon stays the child that the QProcess controls.
    daemon.start("dbus-daemon", QStringList(arguments) << "--nofork"
                                                       << "--print-address=1");
    if (!daemon.waitForStarted(kStartTimeoutMs) || !daemon.waitForReadyRead(kStartTimeoutMs))
        return {};
    const QByteArray address = daemon.readLine().trimmed();
    if (!address.isEmpty())
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
    return address;
}

ServerProcess::ServerProcess(const QProcessEnvironment& env) {
    ensureApplication();
    QProcessEnvironment full = QProcessEnvironment::systemEnvironment();
    // Entries in env replace system ones of the same name.
    full.insert(env);
    process_.setProcessEnvironment(full);
    process_.setProgram(binDir() + "/VortanLink");
    QDBusConnectionInterface* daemon = QDBusConnection::sessionBus().interface();
    if (!daemon)
        throw std::runtime_error("no session bus (run the test under dbus-run-session)");
    process_.start();
    if (!process_.waitForStarted(kStartTimeoutMs))
        throw std::runtime_error("VortanLink did not start: " +
                                 process_.errorString().toStdString());
    const bool up = waitUntil([&] {
        // A server that exits early ends the wait at once instead of using up the timeout.
        return daemon->isServiceRegistered(kService).value() ||
               process_.state() == QProcess::NotRunning;
    });
    // The wait also succeeds when the process has died, so the name is asked for again.
    if (!up || !daemon->isServiceRegistered(kService).value())
        throw std::runtime_error("VortanLink did not appear on the bus: " +
                                 errorOutput().toStdString());
}

ServerProcess::~ServerProcess() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(kStartTimeoutMs)) {
        process_.kill();
        process_.waitForFinished();
    }
}

bool ServerProcess::waitForExit(int timeoutMs) {
    // waitForFinished returns false for a process that has already ended, hence the state check
    // first.
    return process_.state() == QProcess::NotRunning || process_.waitForFinished(timeoutMs);
}

QString ServerProcess::errorOutput() {
    // Reading empties the buffer: a second call returns only newer output.
    return QString::fromLocal8Bit(process_.readAllStandardError());
}

QStringList ServerProcess::openFiles() const {
    QStringList files;
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid()) + "/fd";
    // A descriptor closed between listing and reading adds an empty string.
    for (const auto& fd : std::filesystem::directory_iterator(fds, error))
        files << QString::fromStdString(std::filesystem::read_symlink(fd.path(), error).string());
    return files;
}

QDBusMessage createLink(QDBusConnection bus) {
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kFactoryPath, kFactoryInterface, "CreateLink");
    return bus.call(call, QDBus::Block, kStartTimeoutMs);
}

BusLink::BusLink(QDBusConnection bus) : bus_(std::move(bus)) {
    const QDBusReply<QDBusObjectPath> reply = createLink(bus_);
    if (!reply.isValid())
        throw std::runtime_error("CreateLink failed: " + reply.error().message().toStdString());
    path_ = reply.value().path();
    iface_ = std::make_unique<QDBusInterface>(kService, path_, kLinkInterface, bus_);
    iface_->setTimeout(kStartTimeoutMs);
}

QDBusMessage BusLink::call(const QString& method, const QVariantList& args) {
    // An error reply is returned as it is; value() turns one into an exception, and also a reply
    // without arguments.
    return iface_->callWithArgumentList(QDBus::Block, method, args);
}

QVariant BusLink::value(const QString& method, const QVariantList& args) {
    const QDBusMessage reply = call(method, args);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        throw std::runtime_error(method.toStdString() +
                                 " failed: " + reply.errorMessage().toStdString());
    return reply.arguments().front();
}

} // namespace linktest
