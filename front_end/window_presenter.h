// What the operator's window decides, without any widget: the link object and its events, the
// lock state and Timer1's check of it, the comms choice and its saving, the operation requests
// with their confirmations, the history of status texts and the time an operation has taken.
// The window shows what this class says and passes the operator's commands on. It never waits
// for the link server after the start: every call is answered from the event loop, and what
// the window shows meanwhile is decided here.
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
    static const QString kFlashBeingWritten; // the close box's answer while the flash is written
    static const QString kCutShortStart;     // a memory line that warns starts so

    explicit WindowPresenter(PresenterOptions options = {}, QObject* parent = nullptr);
    ~WindowPresenter() override;

    // How long operations take is measured with clock (a test's own); the default is the
    // steady clock.
    void setClock(Clock clock);
    // Asks the operator before what cannot be undone; without one every question is answered
    // no.
    void setConfirm(Confirm confirm);

    // Reads the stored choices, makes the link object (waiting for it: the window is not shown
    // yet) and hands it the comms, then starts the lock check. False with the reason when the
    // link server cannot be reached.
    bool start(QString* error);
    // The window goes: the link object is told and let go, waiting a few hundred milliseconds
    // at most for a server that does not answer.
    void shutDown();

    // The lock check: a lost link object is made again (and given the comms once it is
    // there); otherwise the lock follows the link object's Status, and a change shows its
    // StatusMessage. Each answer is taken when it comes; one question at a time.
    void pollTick();

    // Locked from the moment a request is sent until the link object refuses it or the
    // operation ends: nothing else is asked for meanwhile.
    bool locked() const { return locked_; }
    // A request sent, the link object's answer not yet in.
    bool requestPending() const { return requestPending_; }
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

    // The operations. Each returns whether the request was sent (and the window is locked); a
    // question answered no, a lock or a missing link send nothing. The link object's refusal
    // comes later, as requestRefused, and unlocks.
    bool loadProgram(const QString& file, bool readNames);
    bool clearAll();
    bool getSystemCode();
    bool sendSystemCode(const QString& boxText);
    bool findDrive();
    void cancel();

    // The close box under an operation: refused, and the status says why. The program itself
    // and the session's end may close.
    bool mayClose();

    // The link object's folder (where read-backs go) and its log file, as it said them after
    // it was made, and the file the last read-back wrote; empty while not known.
    const QString& appFolder() const { return appFolder_; }
    const QString& logFileName() const { return logFileName_; }
    const QString& lastWrittenFile() const { return lastWrittenFile_; }

    // The drive the link object last described, as the status area shows it.
    const QString& driveDescription() const { return driveType_; }
    // The drive's identity, asked again after each change of the description; 0 when no drive
    // answers or the answer is not in yet.
    std::int32_t lastDriveId() const { return driveId_; }
    bool driveAnswering() const { return driveId_ != 0; }
    // The memory line is a warning (a download to a drive on this port was cut short), not
    // the free memory.
    bool memoryWarning() const { return bytesFree_.startsWith(kCutShortStart); }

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
    void driveIdChanged(std::int32_t id);
    void appFolderChanged(const QString& folder);
    // The link object did not take the request sent (or the call failed, said in the status).
    void requestRefused(frontend::Operation operation);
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
    QString describeDrive() const;
    void askClearAllFile();
    QString clearAllQuestion() const;
    void updateLoadPossible();
    void linkReady();
    void linkLost();
    void readSettings();
    void showPolledStatus(int status);
    void setLocked(bool locked);
    void setStatus(const QString& text);
    void showStatus(const QString& text);
    void addHistory(const QString& text);
    void showDriveInfo(const QString& driveType, const QString& bytesFree);
    void setDriveId(std::int32_t id);
    void operationEnded();
    void finishOperation(Operation ended, bool succeeded);
    void takeFoundComms(const QDBusPendingReply<short, int, short>& found);
    void readBackWritten(const QString& file);
    void tickTime();
    // Runs done with the answer to call, unless the link object has changed by then.
    template <typename Reply, typename Done> void whenAnswered(const Reply& call, Done done);

    std::unique_ptr<linkclient::LinkClient> client_;
    QTimer* pollTimer_;
    QTimer* timeTimer_;
    Clock clock_;
    Confirm confirm_;
    bool locked_ = false;
    bool requestPending_ = false;
    bool pollPending_ = false; // a lock check's question is out
    // Counted up at every new or lost link object: an answer from an earlier one is dropped.
    std::uint64_t linkSerial_ = 0;
    // Counted up whenever the lock's state is decided: a Status asked before is out of date.
    std::uint64_t lockSerial_ = 0;
    bool flashWriting_ = false; // the running operation is writing the drive's flash
    Operation operation_ = Operation::None;
    linkclient::OperationTiming timing_; // of the operation that locks the window
    QString status_;
    // What the status line goes back to when an outage text is cleared: the last status that
    // was none (the last operation's outcome, or a status since), blank when there is none.
    QString steadyStatus_;
    QString driveType_;
    QString bytesFree_;
    std::int32_t driveId_ = 0;
    QString appFolder_;
    QString logFileName_;
    QString lastWrittenFile_;
    // What Clear All would send, as the link object last said.
    struct ClearAllFile {
        bool found = false; // on disk; otherwise read back into file first
        QString file;       // empty when the link object knows no name for the drive's code
        QString readBack;   // ISO 8601, where the file is a read-back
    } clearAllFile_;
    QList<HistoryEntry> history_;
    std::int16_t port_ = 1;
    std::int32_t speed_ = 9600;
    std::int16_t address_ = 10;
    bool verify_ = true;
    bool programRefused_ = false;
    bool loadPossible_ = false;
};

} // namespace frontend
