#include "commands.h"

#include "console.h"
#include "interrupt.h"
#include "link_client.h"
#include "serial_ports.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>

namespace cli {

namespace {

constexpr char kNoDrive[] = "No drive detected";
// How the server's memory line starts while it remembers a download cut short on the port.
constexpr char kCutShort[] = "Download cut short at ";

QString driveLine(const QString& driveType, const QString& bytesFree) {
    return bytesFree.isEmpty() ? driveType : driveType + "\t" + bytesFree;
}

// A map file the library did not read, or a line it skipped, may be why no drive answered:
// said beside the failure, in the library's words.
void showMapProblems(Session& s) {
    for (const QString& problem : serialports::mapProblems().split('\n', Qt::SkipEmptyParts))
        s.console.line("Port map - " + problem);
}

} // namespace

void reportError(const QString& text) {
    std::fprintf(stderr, "tesmark-cli: %s\n", text.toLocal8Bit().constData());
}

LinkProxy* linkObject(Session& s) {
    LinkProxy* link = s.link.link();
    if (!link)
        reportError("not connected to the link server");
    return link;
}

bool replied(QDBusPendingCall reply) {
    reply.waitForFinished();
    if (!reply.isError())
        return true;
    const QDBusError error = reply.error();
    reportError(error.message().isEmpty() ? error.name() : error.message());
    return false;
}

// The status line the server raises tells the operator the outcome (also why an open
// failed).
bool setComms(Session& s) {
    LinkProxy* link = linkObject(s);
    if (!link)
        return false;
    QDBusPendingReply<bool> ok =
        link->SetCommsParameters(s.options.port, s.options.speed, s.options.address);
    if (!replied(ok))
        return false;
    if (!ok.value())
        showLastStatus(s);
    return ok.value();
}

void showLastStatus(Session& s) {
    // The status signal may still be on its way when a reply is in; the link's last status
    // is the same text, so show that unless the signal already did.
    QCoreApplication::processEvents();
    LinkProxy* link = s.link.link();
    if (!link)
        return;
    QDBusPendingReply<QString> last = link->StatusMessage();
    last.waitForFinished();
    if (last.isValid() && last.value() != s.console.lastStatus())
        s.console.status(last.value());
}

namespace {

// The drive's type and memory as the link reports them after the port is set.
int driveInfo(Session& s) {
    LinkProxy* link = linkObject(s);
    if (!link)
        return kExitFailed;
    QObject::connect(link, &LinkProxy::UpdateStatus, &s.link,
                     [&](const QString& t) { s.console.status(t); });
    if (!setComms(s))
        return kExitFailed;

    QEventLoop loop;
    int code = kExitFailed;
    QObject::connect(link, &LinkProxy::UpdateDriveInfo, &loop,
                     [&](const QString& driveType, const QString& bytesFree) {
                         if (driveType.isEmpty() && bytesFree.isEmpty())
                             return; // the display clear that follows a port change
                         s.console.line(driveType);
                         if (!bytesFree.isEmpty())
                             s.console.line(bytesFree);
                         if (bytesFree.startsWith(kCutShort))
                             code = kExitIncomplete;
                         else
                             code = driveType == kNoDrive ? kExitFailed : kExitOk;
                         loop.quit();
                     });
    QObject::connect(&s.interrupts, &Interrupts::interrupted, &loop, [&] {
        code = kExitInterrupted;
        loop.quit();
    });
    QObject::connect(&s.link, &LinkClient::serverLost, &loop, [&] {
        reportError(s.link.error());
        code = kExitFailed;
        loop.quit();
    });
    bool timedOut = false;
    QTimer::singleShot(s.options.waitSeconds * 1000, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    loop.exec();
    if (timedOut) {
        s.console.line(QString("No drive answered within %1 s").arg(s.options.waitSeconds));
        return kExitFailed;
    }
    return code;
}

} // namespace

int runInfo(Session& s) {
    const int code = driveInfo(s);
    if (code == kExitFailed)
        showMapProblems(s);
    return code;
}

int runWatch(Session& s) {
    LinkProxy* link = linkObject(s);
    if (!link)
        return kExitFailed;
    QObject::connect(link, &LinkProxy::UpdateStatus, &s.link,
                     [&](const QString& t) { s.console.status(t); });
    QObject::connect(link, &LinkProxy::UpdateDriveInfo, &s.link,
                     [&](const QString& driveType, const QString& bytesFree) {
                         if (!driveType.isEmpty() || !bytesFree.isEmpty())
                             s.console.line(driveLine(driveType, bytesFree));
                     });
    if (!setComms(s))
        return kExitFailed;
    QEventLoop loop;
    int code = kExitOk;
    QObject::connect(&s.interrupts, &Interrupts::interrupted, &loop, &QEventLoop::quit);
    QObject::connect(&s.link, &LinkClient::serverLost, &loop, [&] {
        reportError(s.link.error());
        code = kExitFailed;
        loop.quit();
    });
    loop.exec();
    return code;
}

} // namespace cli
