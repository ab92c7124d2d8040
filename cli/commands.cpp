#include "commands.h"

#include "console.h"
#include "interrupt.h"
#include "link_client.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>

namespace cli {

namespace {

constexpr char kNoDrive[] = "No drive detected";

QString driveLine(const QString& driveType, const QString& bytesFree) {
    return bytesFree.isEmpty() ? driveType : driveType + "\t" + bytesFree;
}

} // namespace

void reportError(const QString& text) {
    std::fprintf(stderr, "tesmark-cli: %s\n", text.toLocal8Bit().constData());
}

// The status line the server raises tells the operator the outcome (also why an open
// failed).
bool setComms(Session& s) {
    const QVariant ok = s.link.call("SetCommsParameters", {QVariant::fromValue(s.options.port),
                                                           QVariant::fromValue(s.options.speed),
                                                           QVariant::fromValue(s.options.address)});
    if (!ok.isValid()) {
        reportError(s.link.error());
        return false;
    }
    if (!ok.toBool())
        showLastStatus(s);
    return ok.toBool();
}

void showLastStatus(Session& s) {
    // The status signal may still be on its way when a reply is in; the link's last status
    // is the same text, so show that unless the signal already did.
    QCoreApplication::processEvents();
    const QVariant last = s.link.call("StatusMessage");
    if (last.isValid() && last.toString() != s.console.lastStatus())
        s.console.status(last.toString());
}

int runInfo(Session& s) {
    QObject::connect(&s.link, &LinkClient::updateStatus, &s.link,
                     [&](const QString& t) { s.console.status(t); });
    if (!setComms(s))
        return kExitFailed;

    QEventLoop loop;
    int code = kExitFailed;
    QObject::connect(&s.link, &LinkClient::updateDriveInfo, &loop,
                     [&](const QString& driveType, const QString& bytesFree) {
                         if (driveType.isEmpty() && bytesFree.isEmpty())
                             return; // the display clear that follows a port change
                         if (driveType == kNoDrive) {
                             s.console.line(kNoDrive);
                             code = kExitFailed;
                         } else {
                             s.console.line(driveType);
                             if (!bytesFree.isEmpty())
                                 s.console.line(bytesFree);
                             code = kExitOk;
                         }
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

int runWatch(Session& s) {
    QObject::connect(&s.link, &LinkClient::updateStatus, &s.link,
                     [&](const QString& t) { s.console.status(t); });
    QObject::connect(&s.link, &LinkClient::updateDriveInfo, &s.link,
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
