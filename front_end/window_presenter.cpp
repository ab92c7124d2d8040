#include "window_presenter.h"

#include "get_val.h"
#include "link_client.h"
#include "program_line.h"
#include "settings_keys.h"
#include "settings_store.h"
#include "system_code_check.h"
#include "system_versions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace frontend {

const QString WindowPresenter::kNotReachable = QStringLiteral("Link server not reachable");
const QString WindowPresenter::kCloseRefused =
    QStringLiteral("An operation is running - Cancel it first");
const QString WindowPresenter::kCutShortStart = QStringLiteral("Download cut short at ");
const QString WindowPresenter::kFlashBeingWritten =
    QStringLiteral("The drive's flash is being written - wait for the end");

namespace {

double GetVal(const QString& text) {
    return settings::GetVal(text.toStdString());
}

bool OptionOn(const char* key) {
    return settings::ReadSetting(settings::kOptionsSection, key, settings::kOptionOn) !=
           settings::kOptionOff;
}

// A file the load could not even open is no recent file to offer again.
bool Readable(const QString& file) {
    QFile probe(file);
    return QFileInfo(file).isFile() && probe.open(QIODevice::ReadOnly);
}

// Texts of a line or drive that is not there: they stand only until the drive answers again.
bool IsOutage(const QString& text) {
    static const QStringList kOutages{QStringLiteral("Line lost - waiting for the drive"),
                                      QStringLiteral("No drive detected"),
                                      QStringLiteral("No drive found")};
    return std::any_of(kOutages.begin(), kOutages.end(),
                       [&text](const QString& outage) { return text.startsWith(outage); });
}

bool NamesADrive(const QString& driveType) {
    return !driveType.isEmpty() && driveType != QLatin1String("No drive detected");
}

// Statuses after which a system code download or Clear All has begun on the flash: from then
// on a stop leaves the drive without whole system code.
bool SaysFlashIsWritten(const QString& text) {
    static const QStringList kTexts{QStringLiteral("Erasing flash"),
                                    QStringLiteral("Bootstrap mode - erasing flash"),
                                    QStringLiteral("Do not cancel - unrecoverable operation")};
    return kTexts.contains(text);
}

// How long the window's end waits for a server that does not answer.
constexpr int kShutDownWaitMs = 300;

} // namespace

WindowPresenter::WindowPresenter(PresenterOptions options, QObject* parent)
    : QObject(parent), client_(std::make_unique<linkclient::LinkClient>(this)),
      pollTimer_(new QTimer(this)), timeTimer_(new QTimer(this)) {
    pollTimer_->setObjectName(QStringLiteral("Timer1"));
    pollTimer_->setInterval(options.pollMs);
    connect(pollTimer_, &QTimer::timeout, this, &WindowPresenter::pollTick);
    timeTimer_->setInterval(options.timeTickMs);
    connect(timeTimer_, &QTimer::timeout, this, &WindowPresenter::tickTime);
    auto steady = std::make_shared<QElapsedTimer>();
    steady->start();
    clock_ = [steady] { return steady->elapsed(); };
    connect(client_.get(), &linkclient::LinkClient::connected, this, &WindowPresenter::linkReady);
    connect(
        client_.get(), &linkclient::LinkClient::connectFailed, this,
        [this](const QString& error) { setStatus(kNotReachable + QStringLiteral(": ") + error); });
    connect(client_.get(), &linkclient::LinkClient::serverLost, this, &WindowPresenter::linkLost);
}

WindowPresenter::~WindowPresenter() = default;

void WindowPresenter::setClock(Clock clock) {
    clock_ = std::move(clock);
}

void WindowPresenter::setConfirm(Confirm confirm) {
    confirm_ = std::move(confirm);
}

template <typename Reply, typename Done>
void WindowPresenter::whenAnswered(const Reply& call, Done done) {
    linkclient::WhenAnswered(
        call, this, [this, serial = linkSerial_, done = std::move(done)](const Reply& reply) {
            if (serial == linkSerial_)
                done(reply);
        });
}

bool WindowPresenter::start(QString* error) {
    settings::WriteSetting(settings::kApplicationSection, settings::kPathKey,
                           QCoreApplication::applicationDirPath());
    readSettings();
    // The one wait for the server: the window is not shown before it has a link object.
    if (!client_->connectToServer()) {
        if (error)
            *error = client_->error();
        return false;
    }
    pollTimer_->start();
    return true;
}

void WindowPresenter::shutDown() {
    pollTimer_->stop();
    timeTimer_->stop();
    if (LinkProxy* proxy = link())
        proxy->UnloadProcess();
    // The release is answered after the unload: one bounded wait sees both on their way.
    client_->release(kShutDownWaitMs);
}

LinkProxy* WindowPresenter::link() const {
    return client_->link();
}

// A new link object comes with a new proxy: the presenter listens to the one just made, gives
// it the comms and asks where it keeps its files.
void WindowPresenter::linkReady() {
    ++linkSerial_;
    LinkProxy* proxy = link();
    // Only the link's own texts tell the time line which phase runs and when the drive is
    // away; the window's texts (the close box refused) say nothing of the drive.
    connect(proxy, &LinkProxy::UpdateStatus, this, [this](const QString& text) {
        timing_.status(text.toStdString(), clock_());
        setStatus(text);
    });
    connect(proxy, &LinkProxy::UpDateProgress, this, [this](int progress) {
        timing_.progress(progress, clock_());
        emit progressChanged(progress);
        tickTime();
        // Progress is work the drive answered: a line-lost text has had its time, even where
        // the link object does not take it back itself (it does not say a text again that it
        // said before the outage).
        if (locked_ && IsOutage(status_))
            showStatus(steadyStatus_);
    });
    connect(proxy, &LinkProxy::UpdateDriveInfo, this, &WindowPresenter::showDriveInfo);
    connect(proxy, &LinkProxy::EndProcess, this, &WindowPresenter::operationEnded);
    sendComms();
    whenAnswered(proxy->GetAppFolder(), [this](const QDBusPendingReply<QString>& folder) {
        if (folder.isValid() && folder.value() != appFolder_) {
            appFolder_ = folder.value();
            emit appFolderChanged(appFolder_);
        }
    });
    whenAnswered(proxy->GetLogFileName(), [this](const QDBusPendingReply<QString>& log) {
        if (log.isValid())
            logFileName_ = log.value();
    });
}

// The link object went with its server (or stopped answering): say so now, and make a new one
// at the next tick. What was asked of the old one is not waited for any longer.
void WindowPresenter::linkLost() {
    ++linkSerial_;
    pollPending_ = false;
    requestPending_ = false;
    client_->release(0);
    setDriveId(0);
    setStatus(kNotReachable);
}

void WindowPresenter::readSettings() {
    port_ = settings::RoundClampedInt16(GetVal(settings::ReadSetting(
        settings::kCommsSection, settings::kPortKey, settings::kDefaultPort)));
    speed_ = settings::RoundClampedInt32(GetVal(settings::ReadSetting(
        settings::kCommsSection, settings::kBaudRateKey, settings::kDefaultBaudRate)));
    // A stored address out of range is taken to the nearest one allowed, and stored so.
    address_ = static_cast<std::int16_t>(
        std::clamp(settings::RoundClampedInt32(GetVal(settings::ReadSetting(
                       settings::kCommsSection, settings::kAddressKey, settings::kDefaultAddress))),
                   kMinAddress, kMaxAddress));
    settings::WriteSetting(settings::kCommsSection, settings::kAddressKey,
                           QString::number(address_));
    // Verify stays on for any value but "off": reading the flash back costs time, a damaged
    // flash costs a drive.
    verify_ = OptionOn(settings::kVerifyKey);
}

void WindowPresenter::pollTick() {
    if (!client_->isConnected()) {
        if (!client_->isConnecting())
            client_->connectToServerAsync();
        return;
    }
    // A request's answer decides the lock; a server that is slow to answer is not asked twice.
    if (requestPending_ || pollPending_)
        return;
    pollPending_ = true;
    whenAnswered(link()->Status(),
                 [this, serial = lockSerial_](const QDBusPendingReply<int>& status) {
                     pollPending_ = false;
                     if (!status.isValid()) {
                         linkLost();
                         return;
                     }
                     if (serial == lockSerial_)
                         showPolledStatus(status.value());
                 });
}

// Locked for an operation this window did not see start, or unlocked without its end: either
// way the presenter does not know which operation it is. The change shows with the link
// object's StatusMessage.
void WindowPresenter::showPolledStatus(int status) {
    const bool running = status > 0;
    if (locked_ == running)
        return;
    pollPending_ = true;
    whenAnswered(link()->StatusMessage(),
                 [this, running, serial = lockSerial_](const QDBusPendingReply<QString>& message) {
                     pollPending_ = false;
                     if (serial != lockSerial_ || locked_ == running)
                         return;
                     operation_ = Operation::None;
                     setLocked(running);
                     // An error reply carries its description as its text: that is not a status.
                     if (message.isValid())
                         setStatus(message.value());
                 });
}

void WindowPresenter::setLocked(bool locked) {
    ++lockSerial_;
    if (locked_ == locked)
        return;
    locked_ = locked;
    flashWriting_ = false;
    if (locked) {
        steadyStatus_.clear();
        timing_.start(clock_());
        timeTimer_->start();
    } else {
        // The operation's last word is its outcome, unless it was an outage: then a text from
        // within the operation is none either.
        if (IsOutage(status_))
            steadyStatus_.clear();
        timeTimer_->stop();
        // A read-back or Clear All may have put the file there that Clear All would send.
        askClearAllFile();
    }
    emit lockChanged(locked);
    emit timeChanged(locked ? QString::fromStdString(timing_.text(clock_())) : QString());
}

void WindowPresenter::tickTime() {
    if (locked_)
        emit timeChanged(QString::fromStdString(timing_.text(clock_())));
}

void WindowPresenter::setStatus(const QString& text) {
    if (!IsOutage(text))
        steadyStatus_ = text;
    if (locked_ && (operation_ == Operation::SendSystemCode || operation_ == Operation::ClearAll) &&
        SaysFlashIsWritten(text))
        flashWriting_ = true;
    showStatus(text);
    // A blank status only clears the line: nothing to keep.
    if (!text.trimmed().isEmpty())
        addHistory(text);
}

void WindowPresenter::showStatus(const QString& text) {
    status_ = text;
    emit statusChanged(text);
}

void WindowPresenter::reportError(const QString& text) {
    setStatus(text);
}

void WindowPresenter::addHistory(const QString& text) {
    history_.append({QDateTime::currentDateTime(), text});
    emit historyAdded(history_.constLast());
}

void WindowPresenter::showDriveInfo(const QString& driveType, const QString& bytesFree) {
    const bool changed = driveType != driveType_ || bytesFree != bytesFree_;
    driveType_ = driveType;
    bytesFree_ = bytesFree;
    emit driveInfoChanged(driveType, bytesFree);
    // Asked again after a change, and while an outage text stands (the drive may answer under
    // a description unchanged since before it).
    if (!changed && !IsOutage(status_))
        return;
    // Another drive, or none: not the one identified before, until the link object says.
    if (changed)
        setDriveId(0);
    // Asked first: its answer comes before the identity's, so a drive known to answer is never
    // asked about with the file of the one before.
    askClearAllFile();
    whenAnswered(link()->GetDriveID(), [this](const QDBusPendingReply<int>& id) {
        // Only a drive info naming a drive counts: an empty one (new comms, not polled yet) or
        // "No drive detected" leaves an identity the link object still holds unused.
        if (id.isValid())
            setDriveId(NamesADrive(driveType_) ? id.value() : 0);
        // The drive answers: a text saying it does not has had its time.
        if (driveId_ != 0 && IsOutage(status_))
            showStatus(steadyStatus_);
    });
}

void WindowPresenter::setDriveId(std::int32_t id) {
    if (id == driveId_)
        return;
    driveId_ = id;
    emit driveIdChanged(id);
    updateLoadPossible();
}

QString WindowPresenter::checkProgramFile(const QString& file) {
    const ProgramInfo info = ReadProgramInfo(file);
    programRefused_ = !info.refusal.isEmpty();
    updateLoadPossible();
    return info.line;
}

void WindowPresenter::updateLoadPossible() {
    const bool possible = driveAnswering() && !programRefused_;
    if (possible == loadPossible_)
        return;
    loadPossible_ = possible;
    emit programLoadPossibleChanged(possible);
}

void WindowPresenter::sendComms() {
    if (LinkProxy* proxy = link())
        proxy->SetCommsParameters(port_, speed_, address_);
}

void WindowPresenter::selectPort(std::int16_t port) {
    port_ = port;
    sendComms();
    settings::WriteSetting(settings::kCommsSection, settings::kPortKey, QString::number(port_));
}

void WindowPresenter::selectSpeed(std::int32_t speed) {
    speed_ = speed;
    sendComms();
    settings::WriteSetting(settings::kCommsSection, settings::kBaudRateKey,
                           QString::number(speed_));
}

void WindowPresenter::selectAddress(std::int16_t address) {
    address_ = address;
    sendComms();
    settings::WriteSetting(settings::kCommsSection, settings::kAddressKey,
                           QString::number(address_));
}

void WindowPresenter::setVerify(bool verify) {
    verify_ = verify;
    settings::WriteSetting(settings::kOptionsSection, settings::kVerifyKey,
                           verify ? settings::kOptionOn : settings::kOptionOff);
}

bool WindowPresenter::request(Operation operation, const StartCall& start) {
    LinkProxy* proxy = link();
    if (!proxy || locked_)
        return false;
    // The link object verifies only when asked, and may be a new one since the last request
    // (one is made afresh after the server was lost): the choice goes with every request. One
    // connection keeps the order of its calls, so the start comes after it.
    proxy->SetVerifyAfterWrite(verify_);
    const QDBusPendingReply<bool> accepted = start(*proxy);
    requestPending_ = true;
    operation_ = operation;
    setLocked(true);
    whenAnswered(accepted, [this, operation](const QDBusPendingReply<bool>& reply) {
        requestPending_ = false;
        if (reply.isValid() && reply.value())
            return; // taken: locked until its end
        if (reply.isError()) {
            // Not a refusal: the call itself failed, and the operator is told why.
            reportError(reply.error().message());
        }
        operation_ = Operation::None;
        setLocked(false);
        emit requestRefused(operation);
    });
    return true;
}

bool WindowPresenter::confirmed(const char* key, const QString& question) {
    if (!OptionOn(key))
        return true;
    const ConfirmAnswer answer = confirm_ ? confirm_(question) : ConfirmAnswer{};
    if (answer.yes && answer.doNotAskAgain)
        settings::WriteSetting(settings::kOptionsSection, key, settings::kOptionOff);
    return answer.yes;
}

// The drive as the status area shows it; while none answers, where it is looked for.
QString WindowPresenter::describeDrive() const {
    if (!driveAnswering() || driveType_.isEmpty())
        return QStringLiteral("the drive at address %1").arg(address_);
    return driveType_;
}

bool WindowPresenter::loadProgram(const QString& file, bool readNames) {
    if (Readable(file) && settings::AddToRecentFiles(file))
        emit recentFilesChanged();
    // What the load would refuse before it touches the drive is refused here, in its words.
    if (const QString refusal = ReadProgramInfo(file).refusal; !refusal.isEmpty()) {
        setStatus(refusal);
        return false;
    }
    return request(Operation::LoadProgram,
                   [&](LinkProxy& proxy) { return proxy.SendQuilloProg(file, readNames); });
}

void WindowPresenter::askClearAllFile() {
    LinkProxy* proxy = link();
    if (!proxy)
        return;
    whenAnswered(proxy->GetClearAllFile(),
                 [this](const QDBusPendingReply<bool, QString, QString>& reply) {
                     clearAllFile_ = reply.isValid() ? ClearAllFile{reply.argumentAt<0>(),
                                                                    reply.argumentAt<1>(),
                                                                    reply.argumentAt<2>()}
                                                     : ClearAllFile{};
                 });
}

// The question names the file Clear All sends, as the link object found it for the drive of
// its last poll, and when it was read back where the link object knows it.
QString WindowPresenter::clearAllQuestion() const {
    const QString ask = QStringLiteral("Clear all programs from %1?").arg(describeDrive());
    const ClearAllFile& f = clearAllFile_;
    if (f.file.isEmpty())
        return ask + QStringLiteral(" Its system code is sent to it again.");
    if (!f.found)
        return ask + QStringLiteral(" Its system code is read back into %1 first, then sent to "
                                    "it again.")
                         .arg(f.file);
    const QDateTime readBack = QDateTime::fromString(f.readBack, Qt::ISODate);
    if (!readBack.isValid())
        return ask + QStringLiteral(" Its system code is sent to it again from %1.").arg(f.file);
    return ask +
           QStringLiteral(" Its system code is sent to it again from %1, read back %2.")
               .arg(f.file, readBack.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

bool WindowPresenter::clearAll() {
    if (locked_)
        return false;
    const QString question = clearAllQuestion();
    if (!confirmed(settings::kConfirmClearAllKey, question))
        return false;
    return request(Operation::ClearAll,
                   [](LinkProxy& proxy) { return proxy.ClearAllQuilloProgs(); });
}

bool WindowPresenter::getSystemCode() {
    return request(Operation::GetSystemCode,
                   [](LinkProxy& proxy) { return proxy.GetSystemCode(); });
}

bool WindowPresenter::sendSystemCode(const QString& boxText) {
    if (locked_)
        return false;
    const QString file = SystemCodeFileName(boxText);
    const QString name = QFileInfo(file).fileName();
    // What the server would refuse before it writes to the drive is refused here, in its words,
    // instead of asking.
    if (const QString refusal = SystemCodeRefusal(file, lastDriveId()); !refusal.isEmpty()) {
        setStatus(refusal);
        return false;
    }
    QString question;
    if (driveAnswering()) {
        const qsizetype label = boxText.indexOf(kVersionLabel);
        const QString version =
            label < 0
                ? QString()
                : QStringLiteral(" (version %1)").arg(boxText.mid(label + kVersionLabel.size()));
        question = QStringLiteral("Replace the system code of %1 with %2%3?")
                       .arg(describeDrive(), name, version);
    } else {
        question = QStringLiteral("No drive answers. Send %1 through the drive's bootstrap loader?")
                       .arg(name);
    }
    if (!confirmed(settings::kConfirmSystemCodeKey, question))
        return false;
    return request(Operation::SendSystemCode,
                   [&file](LinkProxy& proxy) { return proxy.SendSystemCode(file); });
}

bool WindowPresenter::findDrive() {
    return request(Operation::FindDrive, [](LinkProxy& proxy) { return proxy.ScanForDrive(); });
}

void WindowPresenter::cancel() {
    // After a request still unanswered, too: the link object takes the calls in their order.
    if (LinkProxy* proxy = link())
        proxy->Cancel();
}

bool WindowPresenter::mayClose() {
    if (!locked_)
        return true;
    setStatus(flashWriting_ ? kFlashBeingWritten : kCloseRefused);
    return false;
}

// EndProcess: the link object's Status says how it ended, and whether it is the end of the
// operation running now at all.
void WindowPresenter::operationEnded() {
    LinkProxy* proxy = link();
    if (!proxy)
        return;
    ++lockSerial_; // a lock check asked before this end knows nothing of it
    whenAnswered(
        proxy->Status(), [this, serial = lockSerial_](const QDBusPendingReply<int>& status) {
            // The end of an earlier operation, come late (after the lock check had already
            // unlocked, or before the request now running was answered): not this one's end.
            if (serial != lockSerial_ || (status.isValid() && status.value() > 0) || !locked_)
                return;
            ++lockSerial_;
            const Operation ended = std::exchange(operation_, Operation::None);
            finishOperation(ended, status.isValid() && status.value() == 0);
        });
}

// What a successful search or read-back leaves is asked for before the window unlocks, so
// that the unlocked window shows it.
void WindowPresenter::finishOperation(Operation ended, bool succeeded) {
    if (succeeded && ended == Operation::FindDrive) {
        whenAnswered(link()->FoundComms(),
                     [this](const QDBusPendingReply<short, int, short>& found) {
                         takeFoundComms(found);
                         setLocked(false);
                     });
        return;
    }
    if (succeeded && ended == Operation::GetSystemCode) {
        whenAnswered(link()->GetLastWrittenFile(), [this](const QDBusPendingReply<QString>& file) {
            setLocked(false);
            if (file.isValid())
                readBackWritten(file.value());
        });
        return;
    }
    setLocked(false);
}

void WindowPresenter::takeFoundComms(const QDBusPendingReply<short, int, short>& found) {
    if (!found.isValid())
        return;
    // The link uses them already: stored as a choice is, not sent again (that would replace
    // the status naming the drive).
    port_ = found.argumentAt<0>();
    speed_ = found.argumentAt<1>();
    address_ = found.argumentAt<2>();
    settings::WriteSetting(settings::kCommsSection, settings::kPortKey, QString::number(port_));
    settings::WriteSetting(settings::kCommsSection, settings::kBaudRateKey,
                           QString::number(speed_));
    settings::WriteSetting(settings::kCommsSection, settings::kAddressKey,
                           QString::number(address_));
    emit commsChanged();
}

// The status line names the file beside the server's last word; the history has it on a line
// of its own.
void WindowPresenter::readBackWritten(const QString& file) {
    lastWrittenFile_ = file;
    if (file.isEmpty())
        return;
    showStatus(status_ + QStringLiteral(" - written to ") + file);
    steadyStatus_ = status_;
    addHistory(QStringLiteral("Written: ") + file);
    emit systemCodeWritten(file);
}

} // namespace frontend
