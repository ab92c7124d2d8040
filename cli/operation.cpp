// The operation commands: each starts one operation of the link object, shows its status
// texts and progress until the link ends it, and exits with its outcome.
#include "commands.h"
#include "console.h"
#include "escaped_text.h"
#include "interrupt.h"
#include "link_client.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <chrono>
#include <filesystem>

namespace cli {

namespace {

constexpr char kCancelSent[] =
    "cancel requested; waiting for the link server to end the operation (Ctrl-C again quits "
    "at once)";

void sendCancel(Session& s) {
    if (!s.link.call("Cancel").isValid())
        reportError(s.link.error());
}

int runOperation(Session& s, const char* method, const QVariantList& args = {}) {
    QEventLoop loop;
    bool cancelSent = false;
    QObject::connect(&s.link, &LinkClient::updateStatus, &loop, [&](const QString& text) {
        // A cancel that reached the link before its operation began is used up by the start,
        // which shows a single blank then; the operator still wants it, so ask again.
        if (cancelSent && text == " ")
            sendCancel(s);
        s.console.status(text);
    });
    QObject::connect(&s.link, &LinkClient::updateProgress, &loop,
                     [&](int percent) { s.console.progress(percent); });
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

    int code = kExitFailed;
    bool ended = false;
    QObject::connect(&s.link, &LinkClient::endProcess, &loop, [&] {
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
            cancelSent = true;
            reportError(kCancelSent);
            return;
        }
        code = kExitInterrupted;
        loop.quit();
    });

    const QVariant accepted = s.link.call(method, args);
    if (!accepted.isValid()) {
        reportError(s.link.error());
        return kExitFailed;
    }
    if (!accepted.toBool()) {
        reportError("the link server did not start the operation: another one is running");
        return kExitFailed;
    }
    loop.exec();
    s.console.finishProgress();
    if (!ended)
        return code;
    const QVariant status = s.link.call("Status");
    if (!status.isValid()) {
        reportError(s.link.error());
        return kExitFailed;
    }
    showLastStatus(s);
    return status.toInt() == 0 ? kExitOk : kExitFailed;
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
    if (s.link.call("SetVerifyAfterWrite", {!s.options.noVerify}).isValid())
        return true;
    reportError(s.link.error());
    return false;
}

} // namespace

int runSendSystemCode(Session& s, const std::string& file) {
    const QString path = existingAbsolutePath(file);
    if (path.isEmpty() || !setVerify(s))
        return kExitFailed;
    return runOperation(s, "SendSystemCode", {path});
}

int runGetSystemCode(Session& s) {
    return runOperation(s, "GetSystemCode");
}

int runClearPrograms(Session& s) {
    return setVerify(s) ? runOperation(s, "ClearAllQuilloProgs") : kExitFailed;
}

int runSendProgram(Session& s, const std::string& file, bool purge) {
    const QString path = existingAbsolutePath(file);
    if (path.isEmpty() || !setVerify(s))
        return kExitFailed;
    return runOperation(s, "SendQuilloProg", {path, purge});
}

} // namespace cli
