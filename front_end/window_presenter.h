// What the operator's window decides, without any widget: the link object and its events, the
// lock state and Timer1's check of it, the comms choice and its saving, the operation requests
// with their confirmations, the history of status texts and the time an operation has taken.
// The window shows what this class says and passes the operator's commands on.
#pragma once

#include "drive_map.h"
#include "operation_timing.h"

#include <QDBusPendingReply>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class LinkProxy;
class QTimer;

namespace linkclient {
class LinkClient;
}

namespace frontend {

enum class Operation { None, LoadProgram, ClearAll, GetSystemCode, SendSystemCode, FindDrive };

struct HistoryEntry {
    QDateTime time;
    QString text;
};

struct ConfirmAnswer {
    bool yes = false;
    bool doNotAskAgain = false; // saved only with a yes
};

// How often the presenter looks again: the product's intervals unless a test sets its own.
struct PresenterOptions {
    int pollMs = 2000;     // Timer1, the lock check
    int timeTickMs = 1000; // the time an operation has taken, shown again
};

class WindowPresenter : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::int64_t()>; // milliseconds on a steady clock
    using Confirm = std::function<ConfirmAnswer(const QString& question)>;

    static constexpr std::int32_t kMinAddress = drive::kLowestAddress;
    static constexpr std::int32_t kMaxAddress = drive::kHighestAddress;
    static const QString kNotReachable;
    static const QString kCloseRefused;

    explicit WindowPresenter(PresenterOptions options = {}, QObject* parent = nullptr);
    ~WindowPresenter() override;

    // How long operations take is measured with clock (a test's own); the default is the
    // steady clock.
    void setClock(Clock clock);
    // Asks the operator before what cannot be undone; without one every question is answered
    // no.
    void setConfirm(Confirm confirm);

    // Makes the link object, reads the stored choices and hands the comms to the link object,
    // then starts the lock check. False with the reason when the link server cannot be reached.
    bool start(QString* error);
    // The window goes: the link object is told and let go.
    void shutDown();

    // The lock check: a lost link object is made again (and given the comms); otherwise the
    // lock follows the link object's Status, and a change shows its StatusMessage.
    void pollTick();

    bool locked() const { return locked_; }
    Operation operation() const { return operation_; }
    const QString& status() const { return status_; }
    const QList<HistoryEntry>& history() const { return history_; }
    // The link object's proxy; null while there is none.
    LinkProxy* link() const;

    // The comms: each choice goes to the link object and into the store.
    std::int16_t port() const { return port_; }
    std::int32_t speed() const { return speed_; }
    std::int16_t address() const { return address_; }
    void selectPort(std::int16_t port);
    void selectSpeed(std::int32_t speed);
    void selectAddress(std::int16_t address);
    // The comms to the link object as they are (at the start, after a new link object, and
    // after the port map changed: the map may name another device now).
    void sendComms();

    bool verify() const { return verify_; }
    void setVerify(bool verify);

    // The operations. Each returns whether the link object took the request (and the window is
    // locked); a refusal, a question answered no or a missing link change nothing.
    bool loadProgram(const QString& file, bool readNames);
    bool clearAll();
    bool getSystemCode();
    bool sendSystemCode(const QString& boxText);
    bool findDrive();
    void cancel();

    // The close box under an operation: refused, and the status says why. The program itself
    // and the session's end may close.
    bool mayClose();

    // The link object's folder (where read-backs go), its log file and the file it last wrote;
    // empty when the link object cannot say.
    QString appFolder() const;
    QString logFileName() const;
    QString lastWrittenFile() const;

    // The drive the link object last described, as the status area shows it.
    const QString& driveDescription() const { return driveType_; }
    // Whether the last drive info named a drive (not while it said "No drive detected", nor
    // before the first poll on the comms given).
    bool driveAnswering() const { return driveAnswering_; }
    // The drive's identity register as the link object last read it; 0 when no drive answers.
    std::int32_t lastDriveId() const;

    // The program named on the programs page, read as the load reads it: its information
    // line (program_line.h). A program the load refuses without the drive cannot be loaded.
    QString checkProgramFile(const QString& file);
    // Whether "Load Quillo Program" can work: a drive answers and the program named is not
    // refused.
    bool programLoadPossible() const { return loadPossible_; }

    // Records an error the window met on its own (shown and kept in the history).
    void reportError(const QString& text);

signals:
    void lockChanged(bool locked);
    void statusChanged(const QString& text);
    void progressChanged(int progress);
    void timeChanged(const QString& text); // empty when no operation runs
    void driveInfoChanged(const QString& driveType, const QString& bytesFree);
    void commsChanged(); // a search found the drive elsewhere
    void recentFilesChanged();
    void historyAdded(const HistoryEntry& entry);
    // A read-back ended with this file written.
    void systemCodeWritten(const QString& file);
    void programLoadPossibleChanged(bool possible);

private:
    using StartCall = std::function<QDBusPendingReply<bool>(LinkProxy& link)>;
    bool request(Operation operation, const StartCall& start);
    bool confirmed(const char* key, const QString& question);
    void updateLoadPossible();
    QString describeDrive(bool answers) const;
    bool connectLink(QString* error);
    void linkLost();
    void readSettings();
    void setLocked(bool locked);
    void setStatus(const QString& text);
    void addHistory(const QString& text);
    void operationEnded();
    void takeFoundComms();
    void tickTime();
    QString callText(QDBusPendingReply<QString> reply) const;

    std::unique_ptr<linkclient::LinkClient> client_;
    QTimer* pollTimer_;
    QTimer* timeTimer_;
    Clock clock_;
    Confirm confirm_;
    bool locked_ = false;
    Operation operation_ = Operation::None;
    linkclient::OperationTiming timing_; // of the operation that locks the window
    QString status_;
    QString driveType_;
    QList<HistoryEntry> history_;
    std::int16_t port_ = 1;
    std::int32_t speed_ = 9600;
    std::int16_t address_ = 10;
    bool verify_ = true;
    bool driveAnswering_ = false;
    bool programRefused_ = false;
    bool loadPossible_ = false;
};

} // namespace frontend
