// The factory on the bus: creates link objects, each on its own thread, ends them when their
// creator releases them or leaves the bus, and ends the server once none is left.
#pragma once

#include "link_thread.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QTimer>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vortan {

// Each link object is a thread with its own timers, port and log: a client in a loop must
// not be able to exhaust the server.
inline constexpr std::size_t kMaxLinksPerConnection = 8;
inline constexpr std::size_t kMaxLinks = 64;

// The log of a link: "Tesmark.log" (number 1) for a link alone in the server, else
// "Tesmark-<n>.log".
std::string logFileName(int logNumber);

class LinkFactory : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    // Each link object gets the options given here (its folder and waits) and a log of its
    // own. idleExitMs: how long the server lives on without a link object (also after
    // start-up).
    LinkFactory(QDBusConnection bus, LinkOptions options, int idleExitMs,
                QObject* parent = nullptr);
    ~LinkFactory() override;

    // com.vortan.VortanLink.Factory
    QDBusObjectPath CreateLink();

    std::size_t linkCount() const { return links_.size(); }

signals:
    void idle(); // no link object for idleExitMs

private:
    struct Link {
        std::unique_ptr<LinkThread> thread;
        int logNumber = 1;
        std::vector<QDBusMessage> releaseCalls; // answered once the thread has ended
    };

    QDBusObjectPath Create(const QString& creator, QDBusError& error);
    QDBusError RefusalFor(const QString& creator) const;
    int FreeLogNumber() const;
    void DestroyLink(int number, const QDBusMessage& releaseCall);
    void CreatorLeft(const QString& service);
    void ThreadFinished(int number);
    void Forget(std::map<int, Link>::iterator it);
    void CheckIdle();

    QDBusConnection bus_;
    LinkOptions options_;
    QDBusServiceWatcher watcher_;
    QTimer idleTimer_;
    std::map<int, Link> links_;
    int lastNumber_ = 0;
};

} // namespace vortan
