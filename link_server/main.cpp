// VortanLink: the link server. Publishes the link object factory on the D-Bus session bus
// and serves link objects, each on its own thread, until none has been left for a while.

#include "app_folder.h"
#include "link_error.h"
#include "link_factory.h"
#include "link_names.h"
#include "link_waits.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kDefaultIdleExitMs = 5000;

int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(terminationPipe[1], &byte, 1);
}

int idleExitMs() {
    const char* text = std::getenv("VORTANLINK_IDLE_EXIT_MS");
    if (!text || !*text)
        return kDefaultIdleExitMs;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return (*end == '\0' && value >= 0 && value < 24L * 3600 * 1000) ? static_cast<int>(value)
                                                                     : kDefaultIdleExitMs;
}

} // namespace

int main(int argc, char* argv[]) {
    // The server needs no GLib main loop, and GLib's wakes itself with a write and a read of
    // its event descriptor whenever a socket notifier comes or goes, which every wait for a
    // reply does: Qt's own loop for this thread and every link thread.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);

    // SIGTERM and SIGINT end the event loop, so ports are closed and threads joined.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminationPipe) == 0) {
        std::signal(SIGTERM, onTerminationSignal);
        std::signal(SIGINT, onTerminationSignal);
    }
    QSocketNotifier termination(terminationPipe[0], QSocketNotifier::Read);
    QObject::connect(&termination, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "VortanLink: no D-Bus session bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::filesystem::path appFolder;
    try {
        appFolder = vortan::AppFolder();
    } catch (const vortan::ServerError& e) {
        std::fprintf(stderr, "VortanLink: %s\n", e.what());
        return 1;
    }
    vortan::LinkOptions options;
    options.appFolder = appFolder;
    // Tests shorten the waits they are about; nobody else has a reason to.
    if (const char* waits = std::getenv("VORTANLINK_WAITS"); waits && *waits) {
        if (const auto refused = vortan::ApplyLinkWaits(waits, options)) {
            std::fprintf(stderr, "VortanLink: VORTANLINK_WAITS %s\n", refused->c_str());
            return 1;
        }
    }
    vortan::LinkFactory factory(bus, std::move(options), idleExitMs());
    QObject::connect(&factory, &vortan::LinkFactory::idle, &app, &QCoreApplication::quit);
    if (!bus.registerObject(linknames::kFactoryPath, &factory, QDBusConnection::ExportAdaptors)) {
        std::fprintf(stderr, "VortanLink: cannot publish %s\n", linknames::kFactoryPath);
        return 1;
    }
    // The name comes last: a client that sees it finds the factory ready.
    if (!bus.registerService(linknames::kService)) {
        std::fprintf(stderr, "VortanLink: %s is already running\n", linknames::kService);
        return 1;
    }
    // Without a bus nobody can reach or release a link any more (a private test bus, or a
    // desktop session, that ended): the server goes too instead of lingering.
    bus.connect(QString(), "/org/freedesktop/DBus/Local", "org.freedesktop.DBus.Local",
                "Disconnected", &app, SLOT(quit()));
    const int result = app.exec();
    bus.unregisterService(linknames::kService);
    return result;
}
