// The operation commands: each starts one operation of the link object, shows its status
// texts and progress until the link ends it, and exits with its outcome.
#include "commands.h"
#include "console.h"
#include "escaped_text.h"
#include "interrupt.h"
#include "link_client.h"
#include "settings_keys.h"
#include "settings_store.h"
#include "stored_defaults.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>

namespace cli {

namespace {

constexpr char kCancelSent[] =
    "cancel requested; waiting for the link server to end the operation (Ctrl-C again quits "
    "at once)";

void sendCancel(Session& s) {
    if (LinkProxy* link = linkObject(s))
        replied(link->Cancel());
}

// Asks the link object to start one operation; its answer says whether it took the request.
using StartCall = std::function<QDBusPendingReply<bool>(LinkProxy& link)>;

int runOperation(Session& s, const StartCall& start) {
    LinkProxy* link = linkObject(s);
    if (!link)
        return kExitFailed;
    QEventLoop loop;
    QObject::connect(link, &LinkProxy::UpdateStatus, &loop,
                     [&](const QString& text) { s.console.status(text); });
    QObject::connect(link, &LinkProxy::UpDateProgress, &loop,
                     [&](short percent) { s.console.progress(percent); });
    // The bar's times move on between the server's steps: an erase or a drive that is slow to
    // answer sends none for a while.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] { s.console.refresh(); });
    ticker.start(std::chrono::seconds(1));
    if (!setComms(s))
        return kExitFailed;
    // A Ctrl-C while the port was being set up: nothing has started yet.
    QCoreApplication::processEvents();
    if (s.interrupts.count() > 0)
        return kExitInterrupted;
    link = linkObject(s); // the events may have taken the server away
    if (!link)
        return kExitFailed;

    int code = kExitFailed;
    bool ended = false;
    QObject::connect(link, &LinkProxy::EndProcess, &loop, [&] {
        ended = true;
        loop.quit();
    });
    QObject::connect(&s.link, &LinkClient::serverLost, &loop, [&] {
        s.console.finishProgress();
        reportError(s.link.error());
        loop.quit();
    });
    QObject::connect(&s.interrupts, &Interrupts::interrupted, &loop, [&](int count) {
        sendCancel(s);
        s.console.finishProgress();
        if (count == 1) {
            reportError(kCancelSent);
            return;
        }
        code = kExitInterrupted;
        loop.quit();
    });

    s.console.operationStarts();
    QDBusPendingReply<bool> accepted = start(*link);
    if (!replied(accepted))
        return kExitFailed;
    if (!accepted.value()) {
        reportError("the link server did not start the operation: another one is running");
        return kExitFailed;
    }
    loop.exec();
    s.console.finishProgress();
    if (!ended)
        return code;
    link = linkObject(s);
    if (!link)
        return kExitFailed;
    QDBusPendingReply<int> status = link->Status();
    if (!replied(status))
        return kExitFailed;
    showLastStatus(s);
    return status.value() == 0 ? kExitOk : kExitFailed;
}

// The server does not share our current folder, so it is given the full path; empty (and the
// reason shown) when there is no such file, or when the path cannot cross the bus: D-Bus
// carries text, and bytes that are not UTF-8 would arrive as other characters, naming another
// file or none.
QString existingAbsolutePath(const std::string& file) {
    std::error_code ignored; // an empty name has no full path: it is found missing below
    const std::string absolute = std::filesystem::absolute(file, ignored).native();
    if (!vortan::IsValidUtf8(absolute)) {
        reportError(QString::fromStdString("file names must be valid UTF-8: " +
                                           vortan::EscapeBytes(absolute)));
        return {};
    }
    const QFileInfo info(QString::fromLocal8Bit(file.c_str()));
    if (!info.exists()) {
        reportError(info.filePath() + ": no such file");
        return {};
    }
    return info.absoluteFilePath();
}

// Verify after write is a setting of the link object, off unless a client asks; this client
// asks for it on every command that writes the flash unless --no-verify was given, as a byte
// the drive kept wrong shows in no reply.
bool setVerify(Session& s) {
    LinkProxy* link = linkObject(s);
    return link && replied(link->SetVerifyAfterWrite(!s.options.noVerify));
}

} // namespace

int runSendSystemCode(Session& s, const std::string& file) {
    const QString path = existingAbsolutePath(file);
    if (path.isEmpty() || !setVerify(s))
        return kExitFailed;
    return runOperation(s, [&](LinkProxy& link) { return link.SendSystemCode(path); });
}

int runScan(Session& s) {
    const int code = runOperation(s, [](LinkProxy& link) { return link.ScanForDrive(); });
    LinkProxy* link = code == kExitOk ? linkObject(s) : nullptr;
    if (!link)
        return code;
    QDBusPendingReply<short, int, short> found = link->FoundComms();
    if (!replied(found))
        return kExitFailed;
    const short port = found.argumentAt<0>();
    const int speed = found.argumentAt<1>();
    const short address = found.argumentAt<2>();
    if (!storeComms(port, speed, address)) {
        reportError("the comms found could not be saved in " +
                    settings::Store(settings::kWindowApplication).fileName());
        return kExitFailed;
    }
    s.console.status(QString("Saved as the comms choice: port %1, %2 bit/s, address %3")
                         .arg(port)
                         .arg(speed)
                         .arg(address));
    return kExitOk;
}

// The file is named after the drive and written in the server's folder, so the client says
// where it went; the control characters of a name are escaped to keep it one line.
int runGetSystemCode(Session& s) {
    const int code = runOperation(s, [](LinkProxy& link) { return link.GetSystemCode(); });
    LinkProxy* link = code == kExitOk ? linkObject(s) : nullptr;
    if (!link)
        return code;
    QDBusPendingReply<QString> written = link->GetLastWrittenFile();
    if (!replied(written))
        return kExitFailed;
    if (written.value().isEmpty()) {
        reportError("the link server names no file written");
        return kExitFailed;
    }
    s.console.line(QString::fromStdString(
        "Written: " + vortan::EscapeControlCharacters(written.value().toStdString())));
    return kExitOk;
}

int runClearPrograms(Session& s) {
    return setVerify(s)
               ? runOperation(s, [](LinkProxy& link) { return link.ClearAllQuilloProgs(); })
               : kExitFailed;
}

int runSendProgram(Session& s, const std::string& file, bool purge) {
    const QString path = existingAbsolutePath(file);
    if (path.isEmpty() || !setVerify(s))
        return kExitFailed;
    return runOperation(s, [&](LinkProxy& link) { return link.SendQuilloProg(path, purge); });
}

} // namespace cli
