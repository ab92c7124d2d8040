// Starting the link server for a test and talking to it on the test's session bus (tests
// that use it run under dbus-run-session). Reusable by every test that needs a live server.
#pragma once

#include "link_names.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <iosfwd>
#include <memory>

// Texts in test messages as text, not as arrays of UTF-16 units.
void PrintTo(const QString& text, std::ostream* out);

namespace linktest {

inline const QString kService = QString::fromLatin1(linknames::kService);
inline const QString kFactoryPath = QString::fromLatin1(linknames::kFactoryPath);
inline const QString kFactoryInterface = QString::fromLatin1(linknames::kFactoryInterface);
inline const QString kLinkInterface = QString::fromLatin1(linknames::kLinkInterface);

// Generous: nothing in a test may depend on the machine being fast.
inline constexpr int kStartTimeoutMs = 20000;

// The folder the programs are built into (TESMARK_BIN_DIR, from the environment or the build).
QString binDir();

// A QCoreApplication for the test process, made on first use.
void ensureApplication();

// A bus of the test's own: dbus-daemon started in `daemon` with these arguments, and made this
// process's session bus (before anything in it touched one). Returns its address; empty when
// it did not start.
QByteArray startOwnBus(QProcess& daemon, const QStringList& arguments);

// VortanLink started as a child of the test with the test's environment plus `env`, up once
// its name is on the session bus. Stopped with SIGTERM (then killed) when destroyed.
class ServerProcess {
public:
    explicit ServerProcess(const QProcessEnvironment& env = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    QProcess& process() { return process_; }
    qint64 pid() const { return process_.processId(); }
    // What the server's descriptors refer to now (paths, "socket:[...]", ...).
    QStringList openFiles() const;
    // Waits for the server to end on its own; true when it did within timeoutMs.
    bool waitForExit(int timeoutMs);
    // Everything the server wrote to stderr so far.
    QString errorOutput();

private:
    QProcess process_;
};

// The factory's answer to CreateLink from the given connection: the reply or the error.
QDBusMessage createLink(QDBusConnection bus = QDBusConnection::sessionBus());

// One link object made by the factory for the given connection, which becomes its creator.
class BusLink {
public:
    explicit BusLink(QDBusConnection bus = QDBusConnection::sessionBus());

    const QString& path() const { return path_; }
    QDBusInterface& iface() { return *iface_; }
    QDBusConnection& bus() { return bus_; }

    // A blocking call with the test's generous time-out; the reply or error message.
    QDBusMessage call(const QString& method, const QVariantList& args = {});
    // The first value of a successful call's reply; a failed call fails the test.
    QVariant value(const QString& method, const QVariantList& args = {});

private:
    QDBusConnection bus_;
    QString path_;
    std::unique_ptr<QDBusInterface> iface_;
};

// Runs the event loop until condition() holds or timeoutMs pass; returns condition().
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kStartTimeoutMs);

} // namespace linktest
