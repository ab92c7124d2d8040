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

namespace {

// The link object's drive info while no drive answers.
const QString kNoDriveDetected = QStringLiteral("No drive detected");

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

} // namespace

WindowPresenter::WindowPresenter(PresenterOptions options, QObject* parent)
    : QObject(parent), pollTimer_(new QTimer(this)), timeTimer_(new QTimer(this)) {
    pollTimer_->setObjectName(QStringLiteral("Timer1"));
    pollTimer_->setInterval(options.pollMs);
    connect(pollTimer_, &QTimer::timeout, this, &WindowPresenter::pollTick);
    timeTimer_->setInterval(options.timeTickMs);
    connect(timeTimer_, &QTimer::timeout, this, &WindowPresenter::tickTime);
    auto steady = std::make_shared<QElapsedTimer>();
    steady->start();
    clock_ = [steady] { return steady->elapsed(); };
}

WindowPresenter::~WindowPresenter() = default;

void WindowPresenter::setClock(Clock clock) {
    clock_ = std::move(clock);
}

void WindowPresenter::setConfirm(Confirm confirm) {
    confirm_ = std::move(confirm);
}

bool WindowPresenter::start(QString* error) {
    if (!connectLink(error))
        return false;
    pollTimer_->start();
    settings::WriteSetting(settings::kApplicationSection, settings::kPathKey,
                           QCoreApplication::applicationDirPath());
    readSettings();
    sendComms();
    return true;
}

void WindowPresenter::shutDown() {
    pollTimer_->stop();
    timeTimer_->stop();
    if (LinkProxy* proxy = link())
        proxy->UnloadProcess().waitForFinished();
    client_.reset();
}

LinkProxy* WindowPresenter::link() const {
    return client_ ? client_->link() : nullptr;
}

bool WindowPresenter::connectLink(QString* error) {
    auto client = std::make_unique<linkclient::LinkClient>(this);
    if (!client->connectToServer()) {
        if (error)
            *error = client->error();
        return false;
    }
    // A new link object comes with a new proxy: the presenter listens to the one just made.
    LinkProxy* proxy = client->link();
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
    });
    connect(proxy, &LinkProxy::UpdateDriveInfo, this,
            [this](const QString& driveType, const QString& bytesFree) {
                driveType_ = driveType;
                // Empty: new comms, not polled yet.
                driveAnswering_ = !driveType.isEmpty() && driveType != kNoDriveDetected;
                emit driveInfoChanged(driveType, bytesFree);
                updateLoadPossible();
            });
    connect(proxy, &LinkProxy::EndProcess, this, &WindowPresenter::operationEnded);
    connect(client.get(), &linkclient::LinkClient::serverLost, this, &WindowPresenter::linkLost);
    client_ = std::move(client);
    return true;
}

// The link object went with its server: say so now, and make a new one at the next tick.
void WindowPresenter::linkLost() {
    setStatus(kNotReachable);
    // Nothing is known of the drive until the next link object has polled it.
    driveAnswering_ = false;
    updateLoadPossible();
    if (client_) {
        client_->disconnect(this);
        if (LinkProxy* proxy = client_->link())
            proxy->disconnect(this);
        // Not deleted here: this may run inside one of its own signals.
        client_.release()->deleteLater();
    }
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
    if (!client_) {
        QString error;
        if (!connectLink(&error)) {
            setStatus(kNotReachable + QStringLiteral(": ") + error);
            return;
        }
        sendComms();
        return;
    }
    LinkProxy* proxy = link();
    QDBusPendingReply<int> status;
    if (proxy) {
        status = proxy->Status();
        status.waitForFinished();
    }
    if (!status.isValid()) {
        linkLost();
        return;
    }
    const bool running = status.value() > 0;
    if (locked_ == running)
        return;
    // Locked for an operation this window did not see start, or unlocked without its end:
    // either way the presenter does not know which operation it is.
    operation_ = Operation::None;
    setLocked(running);
    // An error reply carries its description as its text: that is not a status.
    setStatus(callText(proxy->StatusMessage()));
}

QString WindowPresenter::callText(QDBusPendingReply<QString> reply) const {
    reply.waitForFinished();
    return reply.isValid() ? reply.value() : QString();
}

void WindowPresenter::setLocked(bool locked) {
    if (locked_ == locked)
        return;
    locked_ = locked;
    if (locked) {
        timing_.start(clock_());
        timeTimer_->start();
    } else {
        timeTimer_->stop();
    }
    emit lockChanged(locked);
    emit timeChanged(locked ? QString::fromStdString(timing_.text(clock_())) : QString());
}

void WindowPresenter::tickTime() {
    if (locked_)
        emit timeChanged(QString::fromStdString(timing_.text(clock_())));
}

void WindowPresenter::setStatus(const QString& text) {
    status_ = text;
    emit statusChanged(text);
    // A blank status only clears the line: nothing to keep.
    if (!text.trimmed().isEmpty())
        addHistory(text);
}

void WindowPresenter::reportError(const QString& text) {
    setStatus(text);
}

void WindowPresenter::addHistory(const QString& text) {
    history_.append({QDateTime::currentDateTime(), text});
    emit historyAdded(history_.constLast());
}

void WindowPresenter::sendComms() {
    if (LinkProxy* proxy = link())
        proxy->SetCommsParameters(port_, speed_, address_).waitForFinished();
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
    if (!proxy)
        return false;
    // The link object verifies only when asked, and may be a new one since the last request
    // (one is made afresh after the server was lost): the choice goes with every request.
    proxy->SetVerifyAfterWrite(verify_).waitForFinished();
    QDBusPendingReply<bool> accepted = start(*proxy);
    accepted.waitForFinished();
    if (accepted.isError()) {
        // Not a refusal: the call itself failed, and the operator is told why.
        reportError(accepted.error().message());
        return false;
    }
    if (!accepted.value())
        return false;
    operation_ = operation;
    setLocked(true);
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

std::int32_t WindowPresenter::lastDriveId() const {
    LinkProxy* proxy = link();
    if (!proxy)
        return 0;
    QDBusPendingReply<int> id = proxy->GetDriveID();
    id.waitForFinished();
    return id.isValid() ? id.value() : 0;
}

QString WindowPresenter::checkProgramFile(const QString& file) {
    const ProgramInfo info = ReadProgramInfo(file);
    programRefused_ = !info.refusal.isEmpty();
    updateLoadPossible();
    return info.line;
}

void WindowPresenter::updateLoadPossible() {
    const bool possible = driveAnswering_ && !programRefused_;
    if (possible == loadPossible_)
        return;
    loadPossible_ = possible;
    emit programLoadPossibleChanged(possible);
}

// The drive as the status area shows it; while none answers, where it is looked for.
QString WindowPresenter::describeDrive(bool answers) const {
    if (!answers)
        return QStringLiteral("the drive at address %1").arg(address_);
    return driveType_.isEmpty() ? callText(link()->GetDriveType()) : driveType_;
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

bool WindowPresenter::clearAll() {
    if (locked_)
        return false;
    const QString question =
        QStringLiteral("Clear all programs from %1? Its system code is sent to it again.")
            .arg(describeDrive(lastDriveId() != 0));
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
    const std::int32_t driveId = lastDriveId();
    // What the server would refuse before it writes to the drive is refused here, in its words,
    // instead of asking.
    if (const QString refusal = SystemCodeRefusal(file, driveId); !refusal.isEmpty()) {
        setStatus(refusal);
        return false;
    }
    QString question;
    if (const bool answers = driveId != 0) {
        const QString drive = describeDrive(answers);
        const qsizetype label = boxText.indexOf(kVersionLabel);
        const QString version =
            label < 0
                ? QString()
                : QStringLiteral(" (version %1)").arg(boxText.mid(label + kVersionLabel.size()));
        question =
            QStringLiteral("Replace the system code of %1 with %2%3?").arg(drive, name, version);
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
    if (LinkProxy* proxy = link())
        proxy->Cancel().waitForFinished();
}

bool WindowPresenter::mayClose() {
    if (!locked_)
        return true;
    setStatus(kCloseRefused);
    return false;
}

void WindowPresenter::operationEnded() {
    LinkProxy* proxy = link();
    QDBusPendingReply<int> status;
    if (proxy) {
        status = proxy->Status();
        status.waitForFinished();
    }
    // The end of an earlier operation, come late (after the lock check had already unlocked):
    // the one running now is not over.
    if (status.isValid() && status.value() > 0)
        return;
    const Operation ended = std::exchange(operation_, Operation::None);
    const bool succeeded = status.isValid() && status.value() == 0;
    if (succeeded && ended == Operation::FindDrive)
        takeFoundComms();
    setLocked(false);
    if (succeeded && ended == Operation::GetSystemCode) {
        if (const QString file = lastWrittenFile(); !file.isEmpty()) {
            addHistory(QStringLiteral("Written: ") + file);
            emit systemCodeWritten(file);
        }
    }
}

void WindowPresenter::takeFoundComms() {
    QDBusPendingReply<short, int, short> found = link()->FoundComms();
    found.waitForFinished();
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

QString WindowPresenter::appFolder() const {
    LinkProxy* proxy = link();
    return proxy ? callText(proxy->GetAppFolder()) : QString();
}

QString WindowPresenter::logFileName() const {
    LinkProxy* proxy = link();
    return proxy ? callText(proxy->GetLogFileName()) : QString();
}

QString WindowPresenter::lastWrittenFile() const {
    LinkProxy* proxy = link();
    return proxy ? callText(proxy->GetLastWrittenFile()) : QString();
}

} // namespace frontend
