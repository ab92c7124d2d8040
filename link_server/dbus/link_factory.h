// The factory on the bus: creates link objects, each on its own thread, ends them when their
// creator releases them or leaves the bus, and ends the server once none is left.
#pragma once

#include "link_thread.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QTimer>
#include <filesystem>
#include <map>
#include <memory>

namespace vortan {

inline constexpr const char* kServiceName = "com.vortan.VortanLink";
inline constexpr const char* kFactoryPath = "/com/vortan/VortanLink";
inline constexpr const char* kLinkPathPrefix = "/com/vortan/VortanLink/link/";

class LinkFactory : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    // idleExitMs: how long the server lives on without a link object (also after start-up).
    LinkFactory(QDBusConnection bus, std::filesystem::path appFolder, int idleExitMs,
                QObject* parent = nullptr);
    ~LinkFactory() override;

    // com.vortan.VortanLink.Factory
    QDBusObjectPath CreateLink();

    std::size_t linkCount() const { return links_.size(); }

signals:
    void idle(); // no link object for idleExitMs

private:
    void DestroyLink(int number);
    void CreatorLeft(const QString& service);
    void ThreadFinished(int number);
    void CheckIdle();

    QDBusConnection bus_;
    std::filesystem::path appFolder_;
    QDBusServiceWatcher watcher_;
    QTimer idleTimer_;
    std::map<int, std::unique_ptr<LinkThread>> links_;
    int lastNumber_ = 0;
};

} // namespace vortan
