// The window's presenter with no widget at all: a real link server (started by the presenter on
// the test's private bus) and drive-sim at address 10 on port 1.
#include "drive_sim_process.h"
#include "link_client.h"
#include "link_names.h"
#include "settings_keys.h"
#include "settings_store.h"
#include "system_versions.h"
#include "window_presenter.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <functional>
#include <memory>

using frontend::ConfirmAnswer;
using frontend::WindowPresenter;

namespace {

constexpr int kWaitMs = 60000;
constexpr int kOperationMs = 240000;
// Timer1 out of the way: the tests tick the lock check themselves, when they mean to.
constexpr int kNoPollMs = 24 * 3600 * 1000;

const QString kProgram = QStringLiteral(TESMARK_SOURCE_DIR "/samples/programs/demo.qlo");
const QString kSystemCode = QStringLiteral(TESMARK_SAMPLES_DIR "/7710QF21.HEX");
// A system code file of another drive type than drive-sim's (a Prime drive).
const QString kTyrinSystemCode = QStringLiteral(TESMARK_SAMPLES_DIR "/7730QF21.HEX");

QString setting(const char* section, const char* key) {
    return settings::ReadSetting(section, key, QStringLiteral("<unset>"));
}

// Whether the status has said text, since the history's entry from on.
bool said(const WindowPresenter& presenter, const QString& text, qsizetype from = 0) {
    const QList<frontend::HistoryEntry>& history = presenter.history();
    for (qsizetype i = from; i < history.size(); ++i)
        if (history[i].text == text)
            return true;
    return false;
}

// "1:05" or "1:02:03" as seconds.
int Seconds(const QString& clock) {
    int seconds = 0;
    for (const QString& part : clock.split(':'))
        seconds = seconds * 60 + part.toInt();
    return seconds;
}

} // namespace

class PresenterTest : public QObject {
    Q_OBJECT

    QDir dir_;
    std::unique_ptr<testsupport::DriveSimProcess> drive_;
    std::unique_ptr<WindowPresenter> presenter_;
    std::int64_t now_ = 0; // the presenter's clock, in milliseconds
    QStringList questions_;
    ConfirmAnswer answer_;

    QString write(const QString& name, const QByteArray& text) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) < 0)
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    void waitForDrive(bool answering) {
        QTRY_VERIFY_WITH_TIMEOUT(presenter_->driveAnswering() == answering, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT((presenter_->lastDriveId() != 0) == answering, kWaitMs);
    }

    // The drive at address 10 on port 1, with the memory layout that the sample system code
    // files are made for; a new one in place of the one before.
    void startDrive() {
        drive_.reset();
        drive_ = std::make_unique<testsupport::DriveSimProcess>(std::vector<std::string>{
            "--link", dir_.filePath("com1").toStdString(), "--address", "10", "--names",
            TESMARK_SOURCE_DIR "/drive_sim/names/demo-names.txt", "--free", "0x20000:0x3F7FF",
            "--system-end", "0x17FF:0"});
    }

    void waitUnlocked() {
        QTRY_VERIFY2_WITH_TIMEOUT(!presenter_->locked(), qPrintable(presenter_->status()),
                                  kOperationMs);
    }

public:
    explicit PresenterTest(const QString& folder) : dir_(folder) {}

private slots:
    void initTestCase() {
        if (!QFileInfo::exists(kSystemCode))
            QSKIP("no sample files: srec_cat (package srecord) is not installed");
        startDrive();
        frontend::PresenterOptions options;
        options.pollMs = kNoPollMs;
        presenter_ = std::make_unique<WindowPresenter>(options);
        presenter_->setClock([this] { return now_; });
        presenter_->setConfirm([this](const QString& question) {
            questions_ << question;
            return answer_;
        });
        QString error;
        QVERIFY2(presenter_->start(&error), qPrintable(error));
    }

    // The stored comms go to the link object at the start (the address stored at once); each
    // choice after that is sent and stored.
    void commsSentAndSaved() {
        QCOMPARE(setting(settings::kCommsSection, settings::kAddressKey), QString("10"));
        QCOMPARE(setting(settings::kCommsSection, settings::kPortKey), QString("<unset>"));
        QTRY_VERIFY_WITH_TIMEOUT(said(*presenter_, "Connected to COM 1 - 9600,e,8,1"), kWaitMs);
        presenter_->selectSpeed(4800);
        QTRY_VERIFY_WITH_TIMEOUT(said(*presenter_, "Connected to COM 1 - 4800,e,8,1"), kWaitMs);
        QCOMPARE(setting(settings::kCommsSection, settings::kBaudRateKey), QString("4800"));
        presenter_->selectAddress(12);
        QCOMPARE(setting(settings::kCommsSection, settings::kAddressKey), QString("12"));
        presenter_->selectPort(1);
        QCOMPARE(setting(settings::kCommsSection, settings::kPortKey), QString("1"));
        presenter_->selectSpeed(9600);
        presenter_->selectAddress(10);
        QTRY_VERIFY_WITH_TIMEOUT(presenter_->driveDescription().contains("400V"), kWaitMs);
    }

    // Locked from the accepted request to the end, the time running on the presenter's clock;
    // a second request meanwhile is refused and changes nothing; the close box is refused with
    // its reason.
    void lockAndUnlock() {
        QSignalSpy locks(presenter_.get(), &WindowPresenter::lockChanged);
        QSignalSpy times(presenter_.get(), &WindowPresenter::timeChanged);
        now_ = 1000;
        drive_->command("drop 2"); // lost replies keep the load busy for a while
        QVERIFY(presenter_->loadProgram(kProgram, true));
        QVERIFY(presenter_->locked());
        QCOMPARE(presenter_->operation(), frontend::Operation::LoadProgram);
        QCOMPARE(times.at(0).at(0).toString(), QString("0:00 elapsed"));
        now_ = 75000;
        QVERIFY(!presenter_->loadProgram(kProgram, false));
        QVERIFY(!presenter_->mayClose());
        QCOMPARE(presenter_->status(), WindowPresenter::kCloseRefused);
        waitUnlocked();
        // Each second and each progress step say how long it has run.
        bool timed = false;
        for (const QList<QVariant>& time : times)
            timed = timed || time.at(0).toString().startsWith("1:14 elapsed");
        QVERIFY(timed);
        QCOMPARE(presenter_->status(), kProgram + " loaded and verified");
        QCOMPARE(locks.size(), 2);
        QCOMPARE(times.last().at(0).toString(), QString());
        QVERIFY(presenter_->mayClose());
        QCOMPARE(settings::RecentFiles().value(0), kProgram);
    }

    // Without EndProcess the lock check unlocks from Status and shows StatusMessage.
    void pollTickPutsTheLockRight() {
        LinkProxy* link = presenter_->link();
        link->blockSignals(true);
        QVERIFY(presenter_->loadProgram(kProgram, false));
        QTRY_VERIFY_WITH_TIMEOUT(link->Status().value() <= 0, kOperationMs);
        link->blockSignals(false);
        QVERIFY(presenter_->locked());
        presenter_->pollTick();
        QTRY_VERIFY_WITH_TIMEOUT(!presenter_->locked(), kWaitMs);
        QCOMPARE(presenter_->status(), kProgram + " loaded and verified");
        // That load's EndProcess coming late, after the next operation has started (a delay the
        // server cannot be made to take): it must not unlock that one, which ends with its own.
        QVERIFY(presenter_->loadProgram(kProgram, true));
        emit link->EndProcess();
        QVERIFY(presenter_->locked());
        QCOMPARE(presenter_->operation(), frontend::Operation::LoadProgram);
        waitUnlocked();
        QCOMPARE(presenter_->status(), kProgram + " loaded and verified");
    }

    // A request the link object refuses unlocks again: another operation runs on it, one the
    // test started on the presenter's own connection just before.
    void refusedRequestUnlocks() {
        LinkProxy* link = presenter_->link();
        const qsizetype before = presenter_->history().size();
        const QDBusPendingReply<bool> own = link->SendQuilloProg(kProgram, false);
        QSignalSpy refused(presenter_.get(), &WindowPresenter::requestRefused);
        QSignalSpy locks(presenter_.get(), &WindowPresenter::lockChanged);
        QVERIFY(presenter_->getSystemCode());
        QVERIFY(presenter_->locked());
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, kWaitMs);
        QCOMPARE(refused.at(0).at(0).value<frontend::Operation>(),
                 frontend::Operation::GetSystemCode);
        QVERIFY(!presenter_->locked());
        QVERIFY(!presenter_->requestPending());
        QCOMPARE(locks.size(), 2);
        QVERIFY(own.isFinished() && own.value());
        // The end of the test's own load is not one of the presenter's.
        QTRY_VERIFY_WITH_TIMEOUT(said(*presenter_, kProgram + " loaded and verified", before),
                                 kOperationMs);
        QTRY_VERIFY_WITH_TIMEOUT(link->Status().value() <= 0, kOperationMs);
        QVERIFY(!presenter_->locked());
        QCOMPARE(locks.size(), 2);
    }

    // No asks nothing of the drive and is not remembered; yes with "Do not ask again" starts
    // the download and the next one asks nothing.
    void confirmations() {
        // The questions name the drive: found by the polls (one that lost its reply says none).
        QTRY_VERIFY_WITH_TIMEOUT(presenter_->driveDescription().contains("400V") &&
                                     presenter_->driveAnswering(),
                                 kWaitMs);
        questions_.clear();
        answer_ = {false, true};
        QVERIFY(!presenter_->clearAll());
        QVERIFY(!presenter_->sendSystemCode(kSystemCode + frontend::kVersionLabel + "2.1"));
        QVERIFY(!presenter_->locked());
        const QString kept = QDir(presenter_->appFolder()).filePath("7710QF21.HEX");
        QCOMPARE(questions_,
                 QStringList({"Clear all programs from " + presenter_->driveDescription() +
                                  "? Its system code is read back into " + kept +
                                  " first, then sent to it again.",
                              "Replace the system code of " + presenter_->driveDescription() +
                                  " with 7710QF21.HEX (version 2.1)?"}));
        QCOMPARE(setting(settings::kOptionsSection, settings::kConfirmSystemCodeKey),
                 QString("<unset>"));

        answer_ = {true, true};
        QVERIFY(presenter_->sendSystemCode(kSystemCode));
        QCOMPARE(questions_.last(), "Replace the system code of " + presenter_->driveDescription() +
                                        " with 7710QF21.HEX?");
        QCOMPARE(setting(settings::kOptionsSection, settings::kConfirmSystemCodeKey), QString("0"));
        presenter_->cancel();
        waitUnlocked();
        const qsizetype asked = questions_.size();
        QVERIFY2(presenter_->sendSystemCode(kSystemCode), qPrintable(presenter_->status()));
        QCOMPARE(questions_.size(), asked);
        presenter_->cancel();
        waitUnlocked();
        QCOMPARE(presenter_->status(), QString("Send system code cancelled"));
    }

    // The Clear All question names the file the link object would send: a read-back in its
    // folder with the time it was read back; the question follows the folder once an operation
    // has ended.
    void clearAllNamesItsFile() {
        QTRY_VERIFY_WITH_TIMEOUT(presenter_->driveAnswering(), kWaitMs);
        const QString kept = QDir(presenter_->appFolder()).filePath("7710QF21.HEX");
        QFile::remove(kept);
        QVERIFY(QFile::copy(kSystemCode, kept));
        const QDateTime readBack(QDate(2026, 3, 14), QTime(9, 26));
        {
            QFile file(kept);
            QVERIFY(file.open(QIODevice::ReadWrite) &&
                    file.setFileTime(readBack, QFileDevice::FileModificationTime));
        }
        const auto cleanUp = qScopeGuard([&] { QFile::remove(kept); });
        // The link object is asked again at the end of an operation.
        QVERIFY(presenter_->loadProgram(kProgram, false));
        waitUnlocked();
        const QString expected = "Clear all programs from " + presenter_->driveDescription() +
                                 "? Its system code is sent to it again from " + kept +
                                 ", read back 2026-03-14 09:26.";
        answer_ = {false, false};
        settings::WriteSetting(settings::kOptionsSection, settings::kConfirmClearAllKey, "1");
        QTRY_VERIFY2_WITH_TIMEOUT((presenter_->clearAll(), questions_.last() == expected),
                                  qPrintable(questions_.last() + " / " + expected), kWaitMs);
        QVERIFY(!presenter_->locked());
    }

    // A download with its verify, the line silent and then pulled half way through the send:
    // the time line names the phase it estimates, says "waiting" while the drive is away, and
    // an hour of waiting on the presenter's clock is no part of the send's rate afterwards.
    // The clock moves a second with each progress step.
    void timeLeftPerPhase() {
        QTRY_VERIFY_WITH_TIMEOUT(presenter_->driveDescription().contains("400V"), kWaitMs);
        answer_ = {true, false};
        QSignalSpy times(presenter_.get(), &WindowPresenter::timeChanged);
        QObject stepClock;
        connect(presenter_.get(), &WindowPresenter::progressChanged, &stepClock,
                [this] { now_ += 1000; });
        drive_->command("notify at 70002 after 5");
        QVERIFY2(presenter_->sendSystemCode(kSystemCode), qPrintable(presenter_->status()));
        drive_->waitEvent("REQUEST");
        drive_->command("silent on");
        drive_->command("unplug");
        QTRY_COMPARE_WITH_TIMEOUT(presenter_->status(),
                                  QString("Line lost - waiting for the drive"), kOperationMs);
        now_ += 3600 * 1000;
        const QRegularExpression waiting("^1:0\\d:\\d\\d elapsed, waiting for the drive$");
        QTRY_VERIFY_WITH_TIMEOUT(waiting.match(times.last().at(0).toString()).hasMatch(), kWaitMs);
        drive_->command("silent off");
        drive_->command("plug");
        waitUnlocked();
        QVERIFY2(presenter_->status().contains(" sent"), qPrintable(presenter_->status()));

        QStringList shown;
        for (const QList<QVariant>& time : times)
            shown << time.at(0).toString();
        const qsizetype lost = shown.indexOf(waiting);
        QVERIFY(lost > 0);
        const QRegularExpression sending("[\\d:]+ elapsed, sending: about ([\\d:]+) left");
        const qsizetype before = shown.lastIndexOf(sending, lost);
        QVERIFY2(before >= 0, qPrintable(shown.join('\n')));
        // The first figure once the drive is back goes on from the last before the wait: the
        // hour gone is no part of the rate.
        qsizetype back = lost;
        while (back < shown.size() && shown.at(back).endsWith("waiting for the drive"))
            ++back;
        QVERIFY2(back < shown.size(), qPrintable(shown.join('\n')));
        const QRegularExpressionMatch after = sending.match(shown.at(back));
        QVERIFY2(after.hasMatch() && shown.at(back).startsWith("1:0"), qPrintable(shown.at(back)));
        QVERIFY2(Seconds(after.captured(1)) <=
                     Seconds(sending.match(shown.at(before)).captured(1)) + 60,
                 qPrintable(shown.at(before) + " / " + shown.at(back)));
        QVERIFY2(shown.mid(back).indexOf(
                     QRegularExpression("[\\d:]+ elapsed, verifying: about \\d+:\\d\\d left")) > 0,
                 qPrintable(shown.join('\n')));
    }

    // What the server would refuse before it writes to the drive is refused without a question
    // and without a request, in the server's own words, and kept in the history: a file of
    // another drive type, a HEX file the server refuses, a file the load refuses. With no drive
    // answering the file is still checked before the bootstrap loader's question, but no drive
    // type is known. A name no file has is asked about as before (the server looks for it).
    void refusedBeforeAsking() {
        settings::WriteSetting(settings::kOptionsSection, settings::kConfirmSystemCodeKey, "1");
        // Yes to any question: a refusal that let one through would start the download.
        answer_ = {true, false};
        questions_.clear();
        QSignalSpy locks(presenter_.get(), &WindowPresenter::lockChanged);
        const QString invalid = "Error sending system code - Invalid hex file - ";
        const QString badChecksum = write("bad.hex", ";2.1,1.0,3.0 Prime Software V2.1\r\n"
                                                     ":0400100001020304E3\r\n:00000001FF\r\n");
        const QString notAProgram = write("notes.qlo", "BYTE 1\n");
        const QString checksumRefusal = invalid + "line 2: checksum E3, expected E2";
        const auto refusedAlike = [&](const std::function<bool()>& request,
                                      const QString& refusal) {
            const std::string writes = drive_->stat("WRITES");
            QVERIFY(!request());
            QCOMPARE(presenter_->status(), refusal);
            QCOMPARE(presenter_->history().last().text, refusal);
            QCOMPARE(drive_->stat("WRITES"), writes);
        };

        waitForDrive(true);
        refusedAlike([&] { return presenter_->sendSystemCode(kTyrinSystemCode); },
                     "Error sending system code - Wrong Drive Type");
        refusedAlike([&] { return presenter_->sendSystemCode(badChecksum); }, checksumRefusal);
        refusedAlike([&] { return presenter_->loadProgram(notAProgram, false); },
                     "Error Loading Program - Invalid QLO file - not a program file");
        QCOMPARE(questions_, QStringList());

        presenter_->selectAddress(11);
        waitForDrive(false);
        refusedAlike([&] { return presenter_->sendSystemCode(badChecksum); }, checksumRefusal);
        QCOMPARE(questions_, QStringList());
        QCOMPARE(locks.size(), 0);
        answer_ = {false, false};
        QVERIFY(!presenter_->sendSystemCode(kTyrinSystemCode));
        QVERIFY(!presenter_->sendSystemCode(dir_.filePath("missing.hex")));
        QCOMPARE(questions_,
                 QStringList({"No drive answers. Send 7730QF21.HEX through the drive's bootstrap "
                              "loader?",
                              "No drive answers. Send missing.hex through the drive's bootstrap "
                              "loader?"}));
        presenter_->selectAddress(10);
        waitForDrive(true);
        QVERIFY(!presenter_->sendSystemCode(dir_.filePath("missing.hex")));
        QCOMPARE(questions_.last(), "Replace the system code of " + presenter_->driveDescription() +
                                        " with missing.hex?");
        QCOMPARE(locks.size(), 0);
    }

    // Load can work only while a drive answers and the program named is no file the load
    // refuses; the presenter says so whenever that changes.
    void programLoadPossible() {
        waitForDrive(true);
        QVERIFY(!presenter_->checkProgramFile(kProgram).isEmpty());
        QVERIFY(presenter_->programLoadPossible());
        QSignalSpy changes(presenter_.get(), &WindowPresenter::programLoadPossibleChanged);
        // Possible only once the drive is described: new comms clear the drive info first.
        QStringList describedWhenPossible;
        const QMetaObject::Connection described =
            connect(presenter_.get(), &WindowPresenter::programLoadPossibleChanged, this,
                    [&](bool possible) {
                        if (possible)
                            describedWhenPossible << presenter_->driveDescription();
                    });
        const auto unhook = qScopeGuard([&] { disconnect(described); });
        QCOMPARE(presenter_->checkProgramFile(write("empty.qlo", {})),
                 QString("Invalid QLO file - not a program file"));
        QVERIFY(!presenter_->programLoadPossible());
        presenter_->checkProgramFile(kProgram);
        QVERIFY(presenter_->programLoadPossible());
        // A file the load cannot open is no refusal of its contents: the server says what is
        // wrong.
        QCOMPARE(presenter_->checkProgramFile(dir_.filePath("missing.qlo")), QString());
        QVERIFY(presenter_->programLoadPossible());
        presenter_->selectAddress(11);
        waitForDrive(false);
        QVERIFY(!presenter_->programLoadPossible());
        presenter_->selectAddress(10);
        waitForDrive(true);
        QVERIFY(presenter_->programLoadPossible());
        QCOMPARE(changes.size(), 4);
        for (qsizetype i = 0; i < changes.size(); ++i)
            QCOMPARE(changes.at(i).at(0).toBool(), i % 2 == 1);
        QCOMPARE(describedWhenPossible.size(), 2);
        for (const QString& described : describedWhenPossible)
            QVERIFY2(described.contains("400V"), qPrintable(described));
    }

    // An outage text goes when the drive answers, the line going back to the last status that
    // was none (the last operation's outcome, or a text since); while no drive answers it
    // stays, and so does any other text. The server says these texts in the middle of an
    // operation or at the end of a search of minutes: the test gives them as the link
    // object's own signal.
    void outageTextsGoWhenTheDriveAnswers() {
        QTRY_VERIFY_WITH_TIMEOUT(presenter_->driveAnswering(), kWaitMs);
        QVERIFY(presenter_->loadProgram(kProgram, false));
        waitUnlocked();
        const QString outcome = kProgram + " loaded and verified";
        QCOMPARE(presenter_->status(), outcome);
        LinkProxy* link = presenter_->link();
        const qsizetype said = presenter_->history().size();
        const QStringList outages{"Line lost - waiting for the drive", "No drive detected",
                                  "No drive found"};
        for (const QString& outage : outages) {
            emit link->UpdateStatus(outage);
            QCOMPARE(presenter_->status(), outage);
            QTRY_COMPARE_WITH_TIMEOUT(presenter_->status(), outcome, kWaitMs);
        }
        // Each said once; the outcome shown again is not said again.
        QCOMPARE(presenter_->history().size(), said + outages.size());

        // Within an operation the next step of its progress takes a line-lost text back to
        // the operation's own text. (Slowed by lost replies, so that it is still running.)
        drive_->command("drop 2");
        QVERIFY(presenter_->loadProgram(kProgram, false));
        emit link->UpdateStatus("Loading " + kProgram);
        emit link->UpdateStatus(outages.first());
        emit link->UpDateProgress(0);
        QCOMPARE(presenter_->status(), "Loading " + kProgram);
        waitUnlocked();
        QCOMPARE(presenter_->status(), outcome);

        QSignalSpy polls(presenter_.get(), &WindowPresenter::driveInfoChanged);
        const auto waitForPolls = [&] {
            polls.clear();
            QTRY_VERIFY_WITH_TIMEOUT(polls.size() >= 3, kWaitMs);
        };
        const QString other = "Connected to COM 1 - 9600,e,8,1";
        emit link->UpdateStatus(other);
        waitForPolls();
        QCOMPARE(presenter_->status(), other);
        drive_->command("silent on");
        QTRY_VERIFY_WITH_TIMEOUT(!presenter_->driveAnswering(), kWaitMs);
        emit link->UpdateStatus(outages.last());
        waitForPolls();
        QCOMPARE(presenter_->status(), outages.last());
        drive_->command("silent off");
        QTRY_VERIFY_WITH_TIMEOUT(presenter_->driveAnswering(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(presenter_->status(), other, kWaitMs);
    }

    // Once a system code download has begun on the flash the close box says so, through a
    // lost line, until its end; its outcome stays when the drive answers again.
    void closeBoxWhileTheFlashIsWritten() {
        QTRY_VERIFY_WITH_TIMEOUT(presenter_->driveAnswering(), kWaitMs);
        // Held after the erase, at its 21st block, which the drive answers busy for as long as
        // it is asked.
        drive_->command("exception 6 1000000 at 70002 after 20");
        answer_ = {true, false};
        const qsizetype before = presenter_->history().size();
        QVERIFY2(presenter_->sendSystemCode(kSystemCode), qPrintable(presenter_->status()));
        QTRY_VERIFY_WITH_TIMEOUT(said(*presenter_, "Erasing flash", before), kOperationMs);
        QVERIFY(presenter_->locked());
        QVERIFY(!presenter_->mayClose());
        QCOMPARE(presenter_->status(), WindowPresenter::kFlashBeingWritten);
        drive_->command("unplug");
        QTRY_COMPARE_WITH_TIMEOUT(presenter_->status(),
                                  QString("Line lost - waiting for the drive"), kOperationMs);
        QVERIFY(!presenter_->mayClose());
        QCOMPARE(presenter_->status(), WindowPresenter::kFlashBeingWritten);
        presenter_->cancel();
        waitUnlocked();
        const QString outcome = presenter_->status();
        QVERIFY2(outcome.endsWith("the drive's system code is incomplete; send it again"),
                 qPrintable(outcome));
        QVERIFY(presenter_->mayClose());
        // Back as a new device under the same name: a new drive-sim, without the busy answers.
        startDrive();
        QTRY_VERIFY_WITH_TIMEOUT(presenter_->driveAnswering(), kOperationMs);
        QCOMPARE(presenter_->status(), outcome);

        // Before the flash is touched, and in a program load, the close box says the usual.
        drive_->command("drop 2");
        QVERIFY(presenter_->loadProgram(kProgram, false));
        QVERIFY(!presenter_->mayClose());
        QCOMPARE(presenter_->status(), WindowPresenter::kCloseRefused);
        waitUnlocked();
    }

    // A read-back's status names the file written; the history has the server's text and the
    // file on a line of its own.
    void readBackNamesItsFile() {
        QTRY_VERIFY_WITH_TIMEOUT(presenter_->driveAnswering(), kWaitMs);
        // A system code on the drive: its range B ends at 0x13FFF.
        drive_->command("poke 0x10000 00 40 01 00");
        QSignalSpy written(presenter_.get(), &WindowPresenter::systemCodeWritten);
        QVERIFY(presenter_->getSystemCode());
        waitUnlocked();
        const QString file = presenter_->lastWrittenFile();
        QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));
        QCOMPARE(presenter_->status(), "System code retrieved - written to " + file);
        const QList<frontend::HistoryEntry>& history = presenter_->history();
        QCOMPARE(history.at(history.size() - 2).text, QString("System code retrieved"));
        QCOMPARE(history.last().text, "Written: " + file);
        QCOMPARE(written.size(), 1);
    }

    // The download cut short above left its record with the link server: the memory line of
    // the drive on that port says so, as a warning, until the code is sent whole.
    void cutShortDownloadIsAWarning() {
        QString memory;
        QObject hook;
        connect(presenter_.get(), &WindowPresenter::driveInfoChanged, &hook,
                [&memory](const QString&, const QString& bytesFree) { memory = bytesFree; });
        // The next poll's memory line.
        QTRY_VERIFY2_WITH_TIMEOUT(memory.startsWith("Download cut short at "), qPrintable(memory),
                                  kWaitMs);
        QVERIFY2(memory.endsWith("(7710QF21.HEX) - if this is that drive, send its system code "
                                 "again"),
                 qPrintable(memory));
        QVERIFY(presenter_->memoryWarning());
        answer_ = {true, false};
        QVERIFY(presenter_->sendSystemCode(kSystemCode));
        waitUnlocked();
        QCOMPARE(presenter_->status(), kSystemCode + " sent and verified");
        QTRY_VERIFY2_WITH_TIMEOUT(memory.contains("bytes free"), qPrintable(memory), kWaitMs);
        QVERIFY(!presenter_->memoryWarning());
    }

    // The server gone: said at once; the next lock check makes a new link object (starting the
    // server again), which gets the comms; the lock stays as it was.
    void lostServer() {
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        const uint pid = bus->servicePid(linknames::kService);
        QVERIFY(pid > 0);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(presenter_->status(), WindowPresenter::kNotReachable, kWaitMs);
        QVERIFY(!presenter_->link());
        presenter_->pollTick();
        QTRY_VERIFY_WITH_TIMEOUT(presenter_->link(), kWaitMs);
        QVERIFY(!presenter_->locked());
        QTRY_VERIFY_WITH_TIMEOUT(presenter_->status().startsWith("Connected to COM 1 - 9600"),
                                 kWaitMs);
    }

    void cleanupTestCase() {
        if (presenter_)
            presenter_->shutDown();
        presenter_.reset();
    }
};

int main(int argc, char* argv[]) {
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("VORTANLINK_APP_FOLDER", QFile::encodeName(home.path()));
    // The server the window starts looks for the drive every quarter second instead of every
    // two, so that no test waits for its polls.
    qputenv("VORTANLINK_WAITS", "poll=0.25");
    qputenv("VORTANMB32_COM1", QFile::encodeName(home.filePath("com1")));
    QCoreApplication app(argc, argv);
    PresenterTest test(home.path());
    return QTest::qExec(&test, argc, argv);
}

#include "presenter_test.moc"
