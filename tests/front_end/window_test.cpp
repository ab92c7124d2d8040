// The window on a real link server (started by the window itself on the test's private bus)
// and drive-sim at address 10 on port 1, driven through its controls and keys.
#include "drive_sim_process.h"
#include "link_client.h"
#include "link_names.h"
#include "main_window.h"
#include "qtest_parts.h"
#include "serial_ports.h"
#include "settings_keys.h"
#include "settings_store.h"
#include "up_down.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <csignal>
#include <memory>

using frontend::MainWindow;
using frontend::WindowOptions;

namespace {

// Generous: nothing here may depend on the machine being fast.
constexpr int kWaitMs = 60000;
constexpr int kOperationMs = 240000;
// Timer1 and Timer2 in the tests about them: a few looks in the time the product takes for one.
constexpr int kShortIntervalMs = 50;

const QString kSamples = QStringLiteral(TESMARK_SAMPLES_DIR);
const QString kProgram = QStringLiteral(TESMARK_SOURCE_DIR "/samples/programs/demo.qlo");
const std::string kNames = TESMARK_SOURCE_DIR "/drive_sim/names/demo-names.txt";
// The smallest program the load takes.
const QByteArray kTinyProgram = "SECTION a SIZE 2 CODE\n";

QString setting(const char* section, const char* key) {
    return settings::ReadSetting(section, key, QStringLiteral("<unset>"));
}

// The data records of a system code file's first 64 KB page: address and bytes.
QList<QPair<int, QByteArray>> firstPageRecords(const QString& file) {
    QFile hex(file);
    if (!hex.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file));
    QList<QPair<int, QByteArray>> records;
    while (!hex.atEnd()) {
        const QByteArray line = hex.readLine().trimmed();
        if (!line.startsWith(':'))
            continue;
        const QByteArray bytes = QByteArray::fromHex(line.mid(1));
        if (bytes.size() < 5)
            continue;
        if (bytes[3] == 4 && !records.isEmpty())
            break;
        if (bytes[3] == 0)
            records.append({(static_cast<quint8>(bytes[1]) << 8) | static_cast<quint8>(bytes[2]),
                            bytes.mid(4, static_cast<quint8>(bytes[0]))});
    }
    return records;
}

// The run state of a process as /proc shows it: 'T' while it is stopped.
char ProcessState(uint pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray text = stat.readAll();
    const qsizetype name = text.lastIndexOf(')');
    return name >= 0 && name + 2 < text.size() ? text.at(name + 2) : '?';
}

// Counts the paint events of the widgets it is installed on.
class PaintCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

// What of a window the operator cannot see or reach on its screen: the window itself when it
// leaves the screen's available area, and each shown button that lies outside the window or the
// screen, unless it sits in a scroll area that is in view (scrolling brings it there).
QStringList outOfReach(const QWidget* top) {
    QStringList problems;
    const QRect screen = top->screen()->availableGeometry();
    const auto text = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    if (!screen.contains(top->frameGeometry()))
        problems << top->objectName() + " at " + text(top->frameGeometry()) + " on " + text(screen);
    for (const QAbstractButton* button : top->findChildren<QAbstractButton*>()) {
        if (!button->isVisible())
            continue;
        const QWidget* shown = button;
        for (const QWidget* w = button->parentWidget(); w && w != top; w = w->parentWidget())
            if (qobject_cast<const QAbstractScrollArea*>(w))
                shown = w;
        const QRect inWindow(shown->mapTo(top, QPoint(0, 0)), shown->size());
        const QRect onScreen(shown->mapToGlobal(QPoint(0, 0)), shown->size());
        if (!top->rect().contains(inWindow) || !screen.contains(onScreen))
            problems << (button->text().isEmpty() ? button->objectName() : button->text()) +
                            " at " + text(onScreen);
    }
    return problems;
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

    QDir dir_; // the test's own folder: port 1, the server's folder, the store
    std::unique_ptr<testsupport::DriveSimProcess> drive_;
    std::unique_ptr<MainWindow> window_;
    // The window on the drive's comms with the product's intervals, which a test goes on
    // with; not one a test started for itself.
    bool shared_ = false;

    template <typename T> T* child(const char* name) {
        T* widget = window_->findChild<T*>(QLatin1String(name));
        if (!widget)
            qFatal("no control %s", name);
        return widget;
    }
    QLabel* label(const char* name) { return child<QLabel>(name); }
    QPushButton* button(const char* name) { return child<QPushButton>(name); }
    QTabWidget* tabs() { return child<QTabWidget>("SSTab1"); }
    // The "Verify after loading" boxes of the programs and the system code pages.
    std::array<QCheckBox*, 2> verifyBoxes() {
        return {child<QCheckBox>("chkVerifyQuillo"), child<QCheckBox>("chkVerifySystem")};
    }
    QAction* toolbarButton(const char* bar, const QString& tag) {
        for (QAction* action : child<QToolBar>(bar)->actions())
            if (action->data().toString() == tag)
                return action;
        qFatal("no button %s on %s", qPrintable(tag), bar);
    }
    QWidget* focus() {
        QWidget* widget = QApplication::focusWidget();
        return widget ? widget : window_.get();
    }
    void showTab(int tab) {
        tabs()->setCurrentIndex(tab);
        QApplication::processEvents();
    }
    // Whether the status has said text since the window started: one that a later status may
    // have replaced already.
    bool said(const QString& text) {
        for (const frontend::HistoryEntry& entry : window_->presenter().history())
            if (entry.text == text)
                return true;
        return false;
    }
    // Shown, and its identity known: what the questions name it by.
    bool driveFound() {
        return label("lblDriveType")->text().contains(QLatin1String("400V")) &&
               window_->presenter().driveAnswering();
    }
    // The program in the programs page's box loadable: a drive has answered, the file is a
    // program.
    void waitUntilLoadable() {
        QTRY_VERIFY2_WITH_TIMEOUT(button("cmdLoadQuillo")->isEnabled(),
                                  qPrintable(label("lblDriveType")->text()), kWaitMs);
    }

    // Runs action; each modal window of type T that it opens and shows (the one named name,
    // when a name is given) is handed to answer, which closes it.
    template <typename T>
    void answerModal(const std::function<void(T*)>& answer, const std::function<void()>& action,
                     const char* name = nullptr) {
        QTimer closer;
        closer.setInterval(50);
        connect(&closer, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
            if (dialog && dialog->isVisible() &&
                (!name || dialog->objectName() == QLatin1String(name)))
                answer(dialog);
        });
        closer.start();
        action();
    }

    // The text of the next message box, which is then closed with OK.
    QString answerMessageBox(const std::function<void()>& action) {
        QString text;
        answerModal<QMessageBox>(
            [&](QMessageBox* box) {
                text = box->text();
                box->accept();
            },
            action);
        return text;
    }

    // Answers the next confirmation with Yes (Enter) or No (Esc), ticking "Do not ask again"
    // first when asked; its question comes back, empty when none was asked.
    QString answerConfirmation(bool yes, bool doNotAskAgain, const std::function<void()>& action) {
        QString question;
        answerModal<QMessageBox>(
            [&](QMessageBox* box) {
                question = box->text();
                box->checkBox()->setChecked(doNotAskAgain);
                QTest::keyClick(box, yes ? Qt::Key_Return : Qt::Key_Escape);
            },
            action, "confirmation");
        return question;
    }

    static void touch(const QString& file, const QByteArray& text = {}) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
    }

    QString dialogFolder_; // where the last file dialog opened

    // Answers the next open-file dialog with the file chosen, or cancels it when file is empty;
    // its filters come back.
    QStringList answerFileDialog(const QString& file, const std::function<void()>& action) {
        QStringList filters;
        answerModal<QFileDialog>(
            [&](QFileDialog* dialog) {
                filters = dialog->nameFilters();
                dialogFolder_ = dialog->directory().absolutePath();
                if (file.isEmpty()) {
                    dialog->reject();
                } else {
                    // As the operator does: the name typed into the dialog's name box, then Open.
                    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    QVERIFY(name);
                    name->setText(file);
                    static_cast<QDialog*>(dialog)->accept();
                }
            },
            action);
        return filters;
    }

    // Keys go to the active window only: a message box or dialog may have left it inactive.
    void activate() {
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    }

    void closeWindow() {
        shared_ = false;
        if (!window_)
            return;
        // One a failed test left under an operation: the close box would be refused.
        if (window_->isLocked()) {
            window_->presenter().cancel();
            QVERIFY(QTest::qWaitFor([&] { return !window_->isLocked(); }, kOperationMs));
        }
        window_->close();
        window_.reset();
    }

    // The drive at address 10 on port 1, with the memory layout that the sample system code
    // files are made for; a new one in place of the one before.
    void startDrive() {
        drive_.reset();
        drive_ = std::make_unique<testsupport::DriveSimProcess>(std::vector<std::string>{
            "--link", dir_.filePath("com1").toStdString(), "--address", "10", "--names", kNames,
            "--free", "0x20000:0x3F7FF", "--system-end", "0x17FF:0"});
    }

    // A new window, from what the store holds now.
    void startWindow(const WindowOptions& options = {}) {
        closeWindow();
        window_ = std::make_unique<MainWindow>(options);
        QString error;
        QVERIFY2(window_->start(&error), qPrintable(error));
        window_->show();
        // A bare X server has no window manager to activate it.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        activate();
    }

    // What a window starts on to find the drive (whatever a test before has stored): port 1,
    // 9600 bit/s, address 10, and verify on.
    static void storeTheDrivesComms() {
        settings::WriteSetting(settings::kCommsSection, settings::kPortKey, "1");
        settings::WriteSetting(settings::kCommsSection, settings::kBaudRateKey, "9600");
        settings::WriteSetting(settings::kCommsSection, settings::kAddressKey, "10");
        settings::WriteSetting(settings::kOptionsSection, settings::kVerifyKey, "1");
    }

    // The product's intervals but the one a test is about.
    static WindowOptions shortTimer1() {
        WindowOptions options;
        options.presenter.pollMs = kShortIntervalMs;
        return options;
    }
    static WindowOptions shortTimer2() {
        WindowOptions options;
        options.fileWatchMs = kShortIntervalMs;
        return options;
    }

    // The tests that start a window of their own: from a store they set, or with the interval
    // they are about. Every other test goes on with the shared window.
    static bool startsItsOwnWindow(const QString& test) {
        static const QStringList kOwn{"startupWithAnEmptyStore",
                                      "timer1UnlocksWhenEndProcessIsLost",
                                      "programInformationLineFollowsTheFile",
                                      "timer1RestoresALostServer",
                                      "windowTurnsWhileTheServerIsStopped",
                                      "storedValuesOutOfRange",
                                      "verifyChoiceIsRestored",
                                      "portDeviceUnderTheButtons"};
        return kOwn.contains(test);
    }

    // The samples' first system code file, as the start chooses it from an empty store.
    void chooseSampleSystemCode() {
        auto* versions = child<QComboBox>("cboVersion");
        const int sample =
            versions->findText(QDir::currentPath() + "/7710QF21.HEX - S/W Version 2.1");
        QVERIFY(sample >= 0);
        versions->setCurrentIndex(sample);
    }

    // The program registrations the drive has seen.
    qsizetype registrations() {
        const auto lines = drive_->command("registrations");
        return lines.empty() ? -1 : QString::fromStdString(lines.at(0)).count(" 0x");
    }

    void waitUnlocked() {
        QTRY_VERIFY2_WITH_TIMEOUT(!window_->isLocked(), qPrintable(label("lblStatus")->text()),
                                  kOperationMs);
    }

public:
    explicit WindowTest(const QString& folder) : dir_(folder) {}

public slots:
    // The desktop's handler of file addresses while a test stands in for it.
    void openedUrl(const QUrl& url) { opened_ << url; }

private:
    QList<QUrl> opened_;

private slots:
    void initTestCase() {
        if (!QFileInfo::exists(kSamples + "/7710QF21.HEX"))
            QSKIP("no sample files: srec_cat (package srecord) is not installed");
        startDrive();
        // The system code page lists the files of the start-up folder.
        QVERIFY(QDir::setCurrent(kSamples));
    }

    // Each test runs alone as well as after any other (the program runs in parts side by
    // side): the shared window is started when there is none, on port 1 at 9600 bit/s and
    // address 10 with verify on; downloads are not asked about unless a test wants them to.
    void init() {
        if (startsItsOwnWindow(QString::fromLatin1(QTest::currentTestFunction())))
            return;
        if (window_ && !shared_)
            closeWindow();
        if (!window_) {
            storeTheDrivesComms();
            startWindow();
            shared_ = true;
        }
        settings::WriteSetting(settings::kOptionsSection, settings::kConfirmSystemCodeKey, "0");
        activate();
    }

    // A test that failed may have left its window anywhere: the next one starts afresh.
    void cleanup() {
        if (QTest::currentTestFailed())
            closeWindow();
    }

    void startupWithAnEmptyStore() {
        closeWindow();
        QFile::remove(settings::Store().fileName());
        QVERIFY(!QFileInfo::exists(settings::Store().fileName()));
        startWindow();
        shared_ = true; // on the drive's comms, which the empty store defaults to
        QCOMPARE(window_->windowTitle(), QString("Tesmark 3.0.0"));
        // Whole, with room for a title bar, on 1366 x 768 at 200 %: 683 x 384 logical pixels.
        const QSize least = window_->minimumSizeHint();
        QVERIFY2(least.width() <= 683 && least.height() + 40 <= 384,
                 qPrintable(QStringLiteral("%1 x %2").arg(least.width()).arg(least.height())));
        // And on the screen it has now (a real X server's at the sizes ctest gives it).
        QVERIFY(window_->screen()->availableGeometry().contains(window_->frameGeometry()));
        QVERIFY(toolbarButton("Toolbar1", "1")->isChecked());
        QVERIFY(toolbarButton("Toolbar2", "9600")->isChecked());
        QCOMPARE(child<QLineEdit>("lblAddress")->text(), QString("10"));
        QCOMPARE(child<QComboBox>("cboFileName")->count(), 0);
        // Port 1, 9600 and address 10 have reached the link server: it finds the drive there.
        QTRY_VERIFY_WITH_TIMEOUT(driveFound(), kWaitMs);
        QVERIFY(label("lblStatus")->text().contains(QLatin1String("COM 1 - 9600")));
        // The drive's memory line is shown whole in its fixed label.
        QLabel* bytesFree = label("lblBytesFree");
        QTRY_VERIFY_WITH_TIMEOUT(bytesFree->text().contains(QLatin1String("programs")), kWaitMs);
        QVERIFY2(QFontMetrics(bytesFree->font()).horizontalAdvance(bytesFree->text()) <=
                     bytesFree->width(),
                 qPrintable(bytesFree->text()));
        QCOMPARE(setting(settings::kCommsSection, settings::kAddressKey), QString("10"));
        QCOMPARE(setting(settings::kApplicationSection, settings::kPathKey),
                 QCoreApplication::applicationDirPath());
        // The samples folder's files, 7710 family first, the first one chosen and remembered.
        auto* versions = child<QComboBox>("cboVersion");
        QCOMPARE(versions->currentText(), QDir::currentPath() + "/7710QF21.HEX - S/W Version 2.1");
        QCOMPARE(setting(settings::kSystemCodeSection, settings::kLastUsedKey),
                 versions->currentText());
        QCOMPARE(tabs()->currentIndex(), 0);
        QVERIFY(child<QWidget>("fraTabs0")->isEnabled());
        QVERIFY(!child<QWidget>("fraTabs4")->isEnabled());
        QVERIFY(!child<QWidget>("fraTabs6")->isEnabled());
        // Verify is on until the operator turns it off; each box's caption fits its place.
        for (QCheckBox* box : verifyBoxes()) {
            QVERIFY(box->isChecked());
            QVERIFY2(box->sizeHint().width() <= box->width(), qPrintable(box->objectName()));
        }
    }

    // What outOfReach finds in the next modal window the action opens, which is then closed.
    QStringList modalOutOfReach(const std::function<void()>& action) {
        QStringList problems{"no dialog"};
        answerModal<QDialog>(
            [&](QDialog* dialog) {
                problems = outOfReach(dialog);
                dialog->reject();
            },
            action);
        return problems;
    }

    // The window with its details open and every dialog it opens: inside the screen's available
    // area, every button in reach. The X server tests run it on 1024 x 600 at 100 % and on
    // 1366 x 768 at 200 % (683 x 384 logical pixels).
    void fitsTheScreen() {
        QTRY_VERIFY_WITH_TIMEOUT(driveFound(), kWaitMs); // the drive's longest texts shown
        auto* toggle = child<QToolButton>("cmdDetails");
        if (!toggle->isChecked())
            toggle->click();
        QVERIFY(child<QListWidget>("lstDetails")->isVisible());
        QApplication::processEvents();

        // Whole, with room for a title bar, on 683 x 384 logical pixels whatever the screen.
        const QSize least = window_->minimumSizeHint();
        QVERIFY2(least.width() <= 683 && least.height() + 40 <= 384,
                 qPrintable(QStringLiteral("%1 x %2").arg(least.width()).arg(least.height())));
        for (int page = 0; page < 3; ++page) {
            showTab(page);
            const QStringList problems = outOfReach(window_.get());
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
        }
        const auto dialogFits = [&](const char* what, const std::function<void()>& open) {
            const QStringList problems = modalOutOfReach(open);
            QVERIFY2(problems.isEmpty(), qPrintable(what + (": " + problems.join("; "))));
        };
        showTab(2);
        dialogFits("Ports", [&] { button("cmdPorts")->click(); });
        dialogFits("address message", [&] { child<QLineEdit>("lblAddress")->setText("241"); });
        QCOMPARE(child<QLineEdit>("lblAddress")->text(), QString("10"));
        showTab(0);
        dialogFits("program file", [&] { button("cmdBrowse")->click(); });
        dialogFits("confirmation", [&] { button("cmdClearQuillo")->click(); });
        showTab(1);
        dialogFits("system code file", [&] { button("cmdBrowseSystem")->click(); });
        QVERIFY(!window_->isLocked());
        toggle->click();
        QVERIFY(!child<QListWidget>("lstDetails")->isVisible());
    }

    // A firmware download from the button: locked from the accepted request to EndProcess,
    // only Cancel works, the close box is refused, the title carries the progress; afterwards
    // all is back, and the drive holds the file's data.
    void lockDuringADownload() {
        settings::WriteSetting(settings::kOptionsSection, settings::kConfirmSystemCodeKey, "1");
        QTRY_VERIFY_WITH_TIMEOUT(driveFound(), kWaitMs); // the question names it
        showTab(1);
        chooseSampleSystemCode();
        const QString systemCode = QDir::currentPath() + "/7710QF21.HEX";
        QSignalSpy titles(window_.get(), &QWidget::windowTitleChanged);
        // Asked first, naming the drive and the file; with "Do not ask again" not asked after.
        QCOMPARE(
            answerConfirmation(true, true,
                               [&] { QTest::mouseClick(button("cmdLoadSystem"), Qt::LeftButton); }),
            QString("Replace the system code of Halvec Prime 12.5A 400V, S/W Ver 2.1, H/W "
                    "Ver 1.0 with 7710QF21.HEX (version 2.1)?"));
        QCOMPARE(setting(settings::kOptionsSection, settings::kConfirmSystemCodeKey), QString("0"));
        QVERIFY(window_->isLocked());
        // The time it has taken shows beside the progress bar.
        QVERIFY(label("lblTime")->isVisible());
        QVERIFY2(label("lblTime")->text().contains("elapsed"),
                 qPrintable(label("lblTime")->text()));
        QVERIFY(!tabs()->isEnabled());
        QVERIFY(!button("cmdExit")->isEnabled());
        QVERIFY(child<QProgressBar>("ProgressBar1")->isVisible());
        QVERIFY(!window_->close());
        QVERIFY(window_->isVisible());
        // The close box does nothing, and the window says why.
        QVERIFY(said("An operation is running - Cancel it first"));
        waitUnlocked();
        QVERIFY(!label("lblTime")->isVisible());
        // Every status of the download is in the details list, newest last, with its time.
        child<QToolButton>("cmdDetails")->click();
        auto* details = child<QListWidget>("lstDetails");
        QVERIFY(details->isVisible());
        QVERIFY(details->count() >= 2);
        QVERIFY2(QRegularExpression(R"(^\d\d:\d\d:\d\d  .* sent and verified$)")
                     .match(details->item(details->count() - 1)->text())
                     .hasMatch(),
                 qPrintable(details->item(details->count() - 1)->text()));
        button("cmdCopy")->click();
        QVERIFY(QApplication::clipboard()->text().contains(systemCode + " sent and verified\n"));
        child<QToolButton>("cmdDetails")->click();
        QVERIFY(!details->isVisible());
        QVERIFY(tabs()->isEnabled());
        QVERIFY(button("cmdExit")->isEnabled());
        QVERIFY(!button("cmdCancel")->isEnabled());
        QVERIFY(!child<QProgressBar>("ProgressBar1")->isVisible());
        QCOMPARE(window_->windowTitle(), QString("Tesmark 3.0.0"));
        const QRegularExpression progress(R"(^Tesmark 3\.0\.0 - \[\d+%\]$)");
        bool seen = false;
        for (const QList<QVariant>& title : titles)
            seen = seen || progress.match(title.at(0).toString()).hasMatch();
        QVERIFY2(seen, "no title with the progress");

        QCOMPARE(label("lblStatus")->text(), systemCode + " sent and verified");
        const auto records = firstPageRecords(systemCode);
        QVERIFY(records.size() > 2);
        for (const auto& [address, bytes] : records.mid(0, 3)) {
            const auto lines = drive_->command("mem " + std::to_string(address) + " " +
                                               std::to_string(bytes.size()));
            QCOMPARE(QByteArray::fromHex(QByteArray::fromStdString(lines.at(0)).mid(4)), bytes);
        }
    }

    // The drive acknowledges its fourth memory window write but keeps one byte of it wrong: with
    // the box checked the read-back finds it, unchecked nothing does. Either box turns it off
    // for both pages, and the store keeps the choice.
    void verifyAfterLoading() {
        showTab(1);
        chooseSampleSystemCode();
        const QString systemCode = QDir::currentPath() + "/7710QF21.HEX";
        const auto download = [&] {
            drive_->command("wrongbyte at 70002 after 3");
            QTest::mouseClick(button("cmdLoadSystem"), Qt::LeftButton);
            QVERIFY(window_->isLocked());
            waitUnlocked();
        };
        download();
        QVERIFY2(label("lblStatus")
                     ->text()
                     .startsWith("Error sending system code - Verify failed at 0x"),
                 qPrintable(label("lblStatus")->text()));

        showTab(0);
        verifyBoxes()[0]->click();
        for (QCheckBox* box : verifyBoxes())
            QVERIFY(!box->isChecked());
        QCOMPARE(setting(settings::kOptionsSection, settings::kVerifyKey), QString("0"));
        showTab(1);
        download();
        QCOMPARE(label("lblStatus")->text(), systemCode + " sent");

        verifyBoxes()[1]->click();
        for (QCheckBox* box : verifyBoxes())
            QVERIFY(box->isChecked());
        QCOMPARE(setting(settings::kOptionsSection, settings::kVerifyKey), QString("1"));
    }

    // Clear All, and a download through the bootstrap loader when no drive answers, ask first;
    // Esc declines, nothing starts and a No is not remembered.
    void confirmationsDeclined() {
        settings::WriteSetting(settings::kOptionsSection, settings::kConfirmSystemCodeKey, "1");
        QTRY_VERIFY_WITH_TIMEOUT(driveFound(), kWaitMs); // the questions name it
        showTab(0);
        QCOMPARE(
            answerConfirmation(
                false, true, [&] { QTest::mouseClick(button("cmdClearQuillo"), Qt::LeftButton); }),
            "Clear all programs from Halvec Prime 12.5A 400V, S/W Ver 2.1, H/W Ver 1.0? Its "
            "system code is read back into " +
                QDir(window_->presenter().appFolder()).filePath("7710QF21.HEX") +
                " first, then sent to it again.");
        QVERIFY(!window_->isLocked());
        QCOMPARE(setting(settings::kOptionsSection, settings::kConfirmClearAllKey),
                 QString("<unset>"));

        showTab(2);
        child<QLineEdit>("lblAddress")->setText("11");
        QTRY_COMPARE_WITH_TIMEOUT(label("lblDriveType")->text(), QString("No drive detected"),
                                  kWaitMs);
        showTab(1);
        chooseSampleSystemCode();
        QCOMPARE(
            answerConfirmation(false, false,
                               [&] { QTest::mouseClick(button("cmdLoadSystem"), Qt::LeftButton); }),
            QString("No drive answers. Send 7710QF21.HEX through the drive's bootstrap "
                    "loader?"));
        QVERIFY(!window_->isLocked());
        showTab(2);
        child<QLineEdit>("lblAddress")->setText("10");
        QTRY_VERIFY_WITH_TIMEOUT(driveFound(), kWaitMs);
    }

    // A read-back: the status is the server's with the file written, the details list names
    // the file too, the system code list offers it (the server's folder is searched too) and
    // Show in folder is there for it.
    void readBackInTheDetails() {
        // A system code on the drive, whatever came before: range B ends at 0x13FFF.
        drive_->command("poke 0x10000 00 40 01 00");
        showTab(1);
        QTest::mouseClick(button("cmdGetSystem"), Qt::LeftButton);
        QVERIFY(window_->isLocked());
        waitUnlocked();
        const QString written = window_->presenter().lastWrittenFile();
        QCOMPARE(label("lblStatus")->text(), "System code retrieved - written to " + written);
        QVERIFY2(QFileInfo(written).isFile(), qPrintable(written));
        QCOMPARE(QFileInfo(written).canonicalPath(), QFileInfo(dir_.path()).canonicalFilePath());
        auto* details = child<QListWidget>("lstDetails");
        QVERIFY2(details->item(details->count() - 1)->text().endsWith("Written: " + written),
                 qPrintable(details->item(details->count() - 1)->text()));
        QVERIFY(button("cmdShowInFolder")->isEnabled());
        auto* versions = child<QComboBox>("cboVersion");
        bool listed = false;
        for (int i = 0; i < versions->count(); ++i)
            listed = listed || versions->itemText(i).startsWith(written + " - S/W Version");
        QVERIFY(listed);
    }

    // A memory line that says a download was cut short shows as a warning, with an icon and a
    // description for a screen reader; the next poll's free memory shows without.
    void cutShortDownloadShowsAsAWarning() {
        showTab(0);
        QTRY_VERIFY_WITH_TIMEOUT(driveFound(), kWaitMs);
        QLabel* line = label("lblBytesFree");
        QLabel* icon = label("imgMemoryWarning");
        QVERIFY(!icon->isVisible());
        QVERIFY(line->accessibleDescription().isEmpty());
        // The text the link object gives for a drive whose last download did not complete.
        const QString warning = "Download cut short at 12:34 (7710QF21.HEX) - if this is that "
                                "drive, send its system code again";
        emit window_->findChild<linkclient::LinkClient*>()->link()->UpdateDriveInfo(
            label("lblDriveType")->text(), warning);
        QCOMPARE(line->text(), warning);
        QVERIFY(icon->isVisible());
        QVERIFY(!line->accessibleDescription().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(line->text().contains(QLatin1String("programs")), kWaitMs);
        QVERIFY(!icon->isVisible());
        QVERIFY(line->accessibleDescription().isEmpty());
    }

    // The details list opens the link server's current log and the folder it is in, through
    // the desktop's handler of file addresses.
    void logFileAndFolderOpen() {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(window_->presenter().logFileName()).isFile(), kWaitMs);
        const QString log = window_->presenter().logFileName();
        QCOMPARE(QFileInfo(log).canonicalPath(), QFileInfo(dir_.path()).canonicalFilePath());
        opened_.clear();
        QDesktopServices::setUrlHandler("file", this, "openedUrl");
        child<QToolButton>("cmdDetails")->setChecked(true);
        button("cmdOpenLog")->click();
        button("cmdOpenLogFolder")->click();
        QDesktopServices::unsetUrlHandler("file");
        child<QToolButton>("cmdDetails")->setChecked(false);
        QCOMPARE(opened_, (QList<QUrl>{QUrl::fromLocalFile(log),
                                       QUrl::fromLocalFile(QFileInfo(log).absolutePath())}));
    }

    // Assign in the Ports dialog writes the port's line into the user's map and says which line
    // went into which file; for a port the environment names (port 1 here) it warns that the
    // port keeps leading to the environment's device. The library's lookup and the map file
    // are the judges.
    void portsDialogSaysWhatItWrote() {
        const QString map = dir_.filePath("config/vortanmb32/ports.conf");
        QFile::remove(map);
        const QString adapter = dir_.filePath("bench-adapter");
        touch(adapter);
        const auto mapFile = [&] {
            QFile file(map);
            return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll())
                                                  : QString("<none>");
        };
        showTab(2);
        // The dialog's report and port map after Assign with the device and port given.
        const auto assign = [&](const QString& device, int port) {
            QStringList shown;
            answerModal<QDialog>(
                [&](QDialog* dialog) {
                    dialog->findChild<QLineEdit*>("txtDevice")->setText(device);
                    dialog->findChild<QComboBox*>("cboAssignPort")->setCurrentIndex(port - 1);
                    QTest::mouseClick(dialog->findChild<QPushButton*>("cmdAssign"), Qt::LeftButton);
                    shown << dialog->findChild<QLabel*>("lblAssignReport")->text()
                          << dialog->findChild<QLabel*>("lblPortMap")->text();
                    dialog->accept();
                },
                [&] { button("cmdPorts")->click(); }, "dlgPorts");
            return shown;
        };

        QStringList shown = assign(adapter, 2);
        QCOMPARE(shown.value(0), "COM2 = " + adapter + " written to " + map);
        QVERIFY2(shown.value(1).contains("COM 2: " + adapter + "\n"), qPrintable(shown.value(1)));
        QCOMPARE(mapFile(), "COM2 = " + adapter + "\n");
        QCOMPARE(serialports::portEntry(2).device, adapter);
        QCOMPARE(toolbarButton("Toolbar1", "2")->toolTip(), adapter);

        // Port 1 is the environment's: the line is written, and the port stays where it led.
        const QString com1 = dir_.filePath("com1");
        shown = assign(adapter, 1);
        QCOMPARE(shown.value(0), "COM1 = " + adapter + " written to " + map +
                                     "\nWarning: VORTANMB32_COM1 is set in the environment, so "
                                     "COM 1 keeps leading to " +
                                     com1 + " until it is unset");
        QVERIFY2(shown.value(1).startsWith("COM 1: " + com1 + " (from VORTANMB32_COM1)\n"),
                 qPrintable(shown.value(1)));
        QCOMPARE(mapFile(), "COM2 = " + adapter + "\nCOM1 = " + adapter + "\n");
        QCOMPARE(serialports::portEntry(1).device, com1);

        // A device the map cannot hold: nothing is written, and the dialog says why.
        shown = assign("relative/adapter", 3);
        QVERIFY2(shown.value(0).startsWith("COM 3 was not changed: "), qPrintable(shown.value(0)));
        QCOMPARE(mapFile(), "COM2 = " + adapter + "\nCOM1 = " + adapter + "\n");
        QVERIFY(QFile::remove(map));
        QTRY_VERIFY_WITH_TIMEOUT(driveFound(), kWaitMs);
    }

    // A program dropped on the window is chosen on the programs page, a system code file (any
    // letter case) on the system code page and added to its list; other files, and anything
    // while an operation runs, are refused.
    void dropsChooseFiles() {
        const auto drop = [&](const QString& file) {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(file)});
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                                  Qt::NoModifier);
            QApplication::sendEvent(window_.get(), &enter);
            QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                               Qt::NoModifier);
            QApplication::sendEvent(window_.get(), &dropped);
            return enter.isAccepted() && dropped.isAccepted();
        };
        showTab(2);
        const QString program = dir_.filePath("dropped.qlo");
        touch(program, "SECTION a SIZE 2 CODE\n");
        QVERIFY(drop(program));
        QCOMPARE(tabs()->currentIndex(), 0);
        QCOMPARE(child<QComboBox>("cboFileName")->currentText(), program);
        QCOMPARE(label("lblProgramSize")->text(), QString("2 bytes (0 bytes RAM)"));

        const QString hex = dir_.filePath("Dropped.Hex");
        QVERIFY(QFile::copy(kSamples + "/7710QF21.HEX", hex));
        QVERIFY(drop(hex));
        QCOMPARE(tabs()->currentIndex(), 1);
        QCOMPARE(child<QComboBox>("cboVersion")->itemText(0), hex);
        QCOMPARE(child<QComboBox>("cboVersion")->currentText(), hex);
        QVERIFY(!drop(dir_.filePath("notes.txt")));

        // A load kept running a while by lost replies, and let end: cancelled before its start
        // it would leave them to the polls after it.
        drive_->command("drop 2");
        QVERIFY(window_->presenter().loadProgram(kProgram, true));
        QVERIFY(!drop(program));
        QCOMPARE(tabs()->currentIndex(), 1);
        waitUnlocked();
    }

    // Cancel pressed at once after the request, before the link object has begun the load
    // (it uses such a cancel up at the start): the load is cancelled all the same.
    void cancelRightAfterTheRequest() {
        showTab(0);
        child<QComboBox>("cboFileName")->setEditText(kProgram);
        waitUntilLoadable();
        QTest::mouseClick(button("cmdLoadQuillo"), Qt::LeftButton);
        QVERIFY(window_->isLocked());
        QTest::mouseClick(button("cmdCancel"), Qt::LeftButton);
        waitUnlocked();
        QCOMPARE(label("lblStatus")->text(), QString("Program load cancelled"));
    }

    // A program load from the Load button with EndProcess lost on the way: Timer1 unlocks the
    // window from Status and shows StatusMessage; the drive has the program registered.
    void timer1UnlocksWhenEndProcessIsLost() {
        storeTheDrivesComms();
        startWindow(shortTimer1());
        showTab(0);
        const qsizetype registered = registrations();
        auto* client = window_->findChild<linkclient::LinkClient*>();
        QVERIFY(client && client->link());
        LinkProxy* link = client->link();
        child<QComboBox>("cboFileName")->setEditText(kProgram);
        waitUntilLoadable();
        auto* load = button("cmdLoadQuillo");
        load->setFocus();
        link->blockSignals(true);
        QTest::keyClick(load, Qt::Key_Space);
        QVERIFY(window_->isLocked());
        label("lblStatus")->clear();
        QTRY_VERIFY_WITH_TIMEOUT(!window_->isLocked(), kOperationMs);
        link->blockSignals(false);
        QCOMPARE(label("lblStatus")->text(), kProgram + " loaded and verified");
        QCOMPARE(registrations(), registered + 1);
    }

    // Ctrl+Alt+L loads the program named on the programs page with the drive's names read
    // afresh, Alt+L with them from the cache that load left; a second request while the first
    // runs is refused and changes nothing.
    void altLAndCtrlAltL() {
        showTab(0);
        LinkProxy* link = window_->findChild<linkclient::LinkClient*>()->link();
        child<QComboBox>("cboFileName")->setEditText(kProgram);
        waitUntilLoadable();
        child<QComboBox>("cboFileName")->setFocus();
        QWidget* const started = QApplication::focusWidget();
        for (const bool ctrl : {true, false}) {
            QSignalSpy statuses(link, &LinkProxy::UpdateStatus);
            const Qt::KeyboardModifiers keys =
                ctrl ? Qt::AltModifier | Qt::ControlModifier : Qt::AltModifier;
            QTest::keyClick(focus(), Qt::Key_L, keys);
            QVERIFY(window_->isLocked());
            const QString before = label("lblStatus")->text();
            QTest::keyClick(focus(), Qt::Key_L, keys);
            QVERIFY(window_->isLocked());
            QCOMPARE(label("lblStatus")->text(), before);
            waitUnlocked();
            QCOMPARE(label("lblStatus")->text(), kProgram + " loaded and verified");
            bool fetched = false;
            for (const QList<QVariant>& status : statuses)
                fetched = fetched || status.at(0).toString() == "Getting system names from drive";
            QCOMPARE(fetched, ctrl);
            // The focus is back where the operation was started from.
            QCOMPARE(QApplication::focusWidget(), started);
        }
    }

    // Esc presses Cancel while an operation runs: the load ends cancelled and the window
    // unlocks; without an operation Esc does nothing.
    void escapeCancels() {
        showTab(0);
        child<QComboBox>("cboFileName")->setEditText(kProgram);
        waitUntilLoadable();
        child<QComboBox>("cboFileName")->setFocus();
        QSignalSpy statuses(window_->findChild<linkclient::LinkClient*>()->link(),
                            &LinkProxy::UpdateStatus);
        // Lost replies keep the load busy long enough to cancel it once it runs.
        drive_->command("drop 2");
        QTest::keyClick(focus(), Qt::Key_L, Qt::AltModifier | Qt::ControlModifier);
        QVERIFY(window_->isLocked());
        QTRY_VERIFY_WITH_TIMEOUT(statuses.size() > 0, kWaitMs);
        QTest::keyClick(focus(), Qt::Key_Escape);
        waitUnlocked();
        QCOMPARE(label("lblStatus")->text(), QString("Program load cancelled"));
        QTest::keyClick(focus(), Qt::Key_Escape);
        QVERIFY(!window_->isLocked());
    }

    // Space or Enter pressed and released on the Load button, or a mouse press and release on
    // it, start a load; the release of the Tab that brought the focus, or a mouse release off
    // the button, do not.
    void loadButtonRules() {
        showTab(0);
        auto* load = button("cmdLoadQuillo");
        auto* files = child<QComboBox>("cboFileName");
        const auto started = [&](const QString& name) {
            return settings::RecentFiles().value(0) == name;
        };
        const QStringList recent = settings::RecentFiles();
        // Only files that can be opened join the recent files.
        const QString missing = dir_.filePath("start-%1.qlo");
        for (const char* how : {"tab", "dragged", "space", "enter", "mouse", "SPACE"})
            touch(missing.arg(how), kTinyProgram);
        files->setEditText(missing.arg("tab"));
        waitUntilLoadable();

        files->setEditText(missing.arg("tab"));
        button("cmdClearQuillo")->setFocus();
        QTest::keyPress(focus(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), load);
        QTest::keyRelease(load, Qt::Key_Tab);
        QVERIFY(!started(missing.arg("tab")));
        QVERIFY(!window_->isLocked());

        files->setEditText(missing.arg("dragged"));
        QTest::mousePress(load, Qt::LeftButton, {}, load->rect().center());
        QTest::mouseRelease(load, Qt::LeftButton, {}, QPoint(load->width() + 5, -5));
        QVERIFY(!started(missing.arg("dragged")));

        const std::pair<const char*, std::function<void()>> starts[] = {
            {"space", [&] { QTest::keyClick(load, Qt::Key_Space); }},
            {"enter", [&] { QTest::keyClick(load, Qt::Key_Return); }},
            {"mouse", [&] { QTest::mouseClick(load, Qt::LeftButton); }},
        };
        for (const auto& [how, press] : starts) {
            const QString name = missing.arg(how);
            files->setEditText(name);
            load->setFocus();
            press();
            QVERIFY2(started(name), how);
            QCOMPARE(files->itemText(0), name);
            waitUnlocked();
        }
        // Letter case only: the entry moves to the top in its new spelling, no duplicate.
        const QString renamed = missing.arg("SPACE");
        files->setEditText(renamed);
        QTest::keyClick(load, Qt::Key_Space);
        waitUnlocked();
        const QStringList expected =
            (QStringList({renamed, missing.arg("mouse"), missing.arg("enter")}) + recent)
                .mid(0, 10);
        QCOMPARE(settings::RecentFiles(), expected);
        QCOMPARE(files->count(), expected.size());
        QCOMPARE(files->currentText(), renamed);

        // A file that is not there is still asked for (the server says what is wrong) but
        // is no recent file.
        const QString gone = dir_.filePath("gone.qlo");
        files->setEditText(gone);
        QTest::keyClick(load, Qt::Key_Space);
        QVERIFY(window_->isLocked());
        waitUnlocked();
        QCOMPARE(settings::RecentFiles().value(0), renamed);
    }

    // "Load Quillo Program" is disabled while the program named is one the load refuses without
    // the drive, and while no drive answers; disabled, neither the button's own starts nor
    // Alt+L ask for a load: nothing is said, locked or written. It is enabled again as soon as
    // both hold, and loads.
    void loadDisabledWhileItCannotWork() {
        showTab(0);
        auto* load = button("cmdLoadQuillo");
        auto* files = child<QComboBox>("cboFileName");
        const auto noLoadStarts = [&](const char* why) {
            QVERIFY2(!load->isEnabled(), why);
            const qsizetype said = window_->presenter().history().size();
            const std::string writes = drive_->stat("WRITES");
            QTest::mouseClick(load, Qt::LeftButton);
            QTest::keyClick(load, Qt::Key_Space);
            files->setFocus();
            QTest::keyClick(focus(), Qt::Key_L, Qt::AltModifier);
            QTest::keyClick(focus(), Qt::Key_L, Qt::AltModifier | Qt::ControlModifier);
            QVERIFY2(!window_->isLocked(), why);
            QCOMPARE(window_->presenter().history().size(), said);
            QCOMPARE(drive_->stat("WRITES"), writes);
        };
        files->setEditText(kProgram);
        waitUntilLoadable();
        const QString notes = dir_.filePath("notes.qlo");
        touch(notes, "BYTE 1\n");
        files->setEditText(notes);
        QCOMPARE(label("lblProgramSize")->text(), QString("Invalid QLO file - not a program file"));
        noLoadStarts("not a program file");
        files->setEditText(kProgram);
        QVERIFY(load->isEnabled());

        showTab(2);
        child<QLineEdit>("lblAddress")->setText("11");
        QTRY_COMPARE_WITH_TIMEOUT(label("lblDriveType")->text(), QString("No drive detected"),
                                  kWaitMs);
        showTab(0);
        noLoadStarts("no drive answering");
        showTab(2);
        child<QLineEdit>("lblAddress")->setText("10");
        showTab(0);
        waitUntilLoadable();
        const qsizetype registered = registrations();
        files->setFocus();
        QTest::keyClick(focus(), Qt::Key_L, Qt::AltModifier);
        QVERIFY(window_->isLocked());
        QVERIFY(!load->isEnabled());
        waitUnlocked();
        QCOMPARE(label("lblStatus")->text(), kProgram + " loaded and verified");
        QCOMPARE(registrations(), registered + 1);
        QVERIFY(load->isEnabled());
    }

    // The "&?" buttons: a program chosen stands in the box with its information line and joins
    // the recent files only when loaded; a system code file already listed is selected in its
    // labelled form, another one goes first in the list; a cancelled dialog changes nothing.
    void browseButtons() {
        showTab(0);
        auto* files = child<QComboBox>("cboFileName");
        const QStringList recent = settings::RecentFiles();
        files->setEditText(kProgram);
        QCOMPARE(
            answerFileDialog({}, [&] { QTest::mouseClick(button("cmdBrowse"), Qt::LeftButton); }),
            QStringList({"Quillo Programs (*.qlo)", "All Files (*)"}));
        QCOMPARE(files->currentText(), kProgram);
        // The dialog opens where the file in the box is.
        QCOMPARE(dialogFolder_, QFileInfo(kProgram).absolutePath());
        const QString program = dir_.filePath("chosen.qlo");
        {
            QFile out(program);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("SECTION main SIZE 4096 CODE\nSECTION r SIZE 8 RAM\n");
        }
        answerFileDialog(program, [&] { QTest::mouseClick(button("cmdBrowse"), Qt::LeftButton); });
        QCOMPARE(files->currentText(), program);
        QCOMPARE(label("lblProgramSize")->text(), QString("4,096 bytes (8 bytes RAM)"));
        QCOMPARE(settings::RecentFiles(), recent);

        showTab(1);
        auto* versions = child<QComboBox>("cboVersion");
        const auto lastUsed = [] {
            return setting(settings::kSystemCodeSection, settings::kLastUsedKey);
        };
        const int listed = versions->count();
        const auto browse = [&](const QString& file) {
            return answerFileDialog(
                file, [&] { QTest::mouseClick(button("cmdBrowseSystem"), Qt::LeftButton); });
        };
        const QString known = QDir::currentPath() + "/7710QF21.HEX";
        versions->setCurrentIndex(listed - 1);
        QCOMPARE(browse(known), QStringList({"System Code (*.hex)", "All Files (*)"}));
        QCOMPARE(versions->count(), listed);
        QCOMPARE(versions->currentText(), known + " - S/W Version 2.1");
        QCOMPARE(lastUsed(), versions->currentText());

        const QString other = dir_.filePath("7710QF99.hex");
        QVERIFY(QFile::copy(known, other));
        browse(other);
        QCOMPARE(versions->count(), listed + 1);
        QCOMPARE(versions->currentIndex(), 0);
        QCOMPARE(versions->currentText(), other);
        QCOMPARE(lastUsed(), other);

        browse({});
        QCOMPARE(versions->count(), listed + 1);
        QCOMPARE(versions->currentText(), other);
        versions->setCurrentIndex(versions->findText(known + " - S/W Version 2.1"));
        QCOMPARE(lastUsed(), known + " - S/W Version 2.1");
    }

    // The file boxes keep the name as typed: no completion from the list, and Enter does not
    // swap in a listed entry that differs only in letter case.
    void fileBoxesKeepTheTypedName() {
        // A program in the list: a file the load could open joins it, refused or not (this one
        // before the request, as no program file).
        const QString loaded = dir_.filePath("typed.qlo");
        touch(loaded);
        QVERIFY(!window_->presenter().loadProgram(loaded, false));
        QCOMPARE(settings::RecentFiles().value(0), loaded);
        // Completion only runs in a box that really has the focus (the window is active).
        for (const auto& [tab, name] : {std::pair{0, "cboFileName"}, std::pair{1, "cboVersion"}}) {
            showTab(tab);
            auto* box = child<QComboBox>(name);
            QVERIFY(box->count() > 0);
            const int count = box->count();
            const QString listed = box->itemText(0);
            const QString prefix = listed.left(listed.size() - 3);
            box->setFocus();
            box->clearEditText();
            QTest::keyClicks(box, prefix);
            QCOMPARE(box->currentText(), prefix);
            const QString other = listed.toUpper() == listed ? listed.toLower() : listed.toUpper();
            box->clearEditText();
            QTest::keyClicks(box, other);
            QTest::keyClick(box, Qt::Key_Return);
            QCOMPARE(box->currentText(), other);
            QCOMPARE(box->count(), count);
        }
    }

    // Ten programs are remembered: the eleventh load drops the oldest, in the store and in the
    // box's list alike.
    void recentFilesKeepTen() {
        showTab(0);
        auto* files = child<QComboBox>("cboFileName");
        auto* load = button("cmdLoadQuillo");
        QStringList expected = settings::RecentFiles();
        for (int n = 0; expected.size() <= 10; ++n) {
            const QString name = dir_.filePath(QStringLiteral("recent-%1.qlo").arg(n));
            touch(name, kTinyProgram);
            files->setEditText(name);
            waitUntilLoadable();
            QTest::mouseClick(load, Qt::LeftButton);
            waitUnlocked();
            expected.prepend(name);
        }
        expected.removeLast();
        QCOMPARE(settings::RecentFiles(), expected);
        QStringList shown;
        for (int i = 0; i < files->count(); ++i)
            shown << files->itemText(i);
        QCOMPARE(shown, expected);
    }

    // Timer2 looks at the program file whose name stands in the box, while the programs page
    // is shown, and reads it again when it has changed on disk.
    void programInformationLineFollowsTheFile() {
        startWindow(shortTimer2());
        showTab(0);
        // Counted after the window's own slot has run: each look counted has been taken.
        QSignalSpy looks(child<QTimer>("Timer2"), &QTimer::timeout);
        const auto waitForLooks = [&](qsizetype more) {
            const qsizetype until = looks.size() + more;
            QTRY_VERIFY_WITH_TIMEOUT(looks.size() >= until, kWaitMs);
        };
        const QString file = dir_.filePath("p.qlo");
        // Each text with a modification time of its own, whatever the file system's resolution.
        const QDateTime firstWritten = QDateTime::currentDateTime();
        int writes = 0;
        const auto write = [&](const QByteArray& text) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(text);
            QVERIFY(out.flush());
            QVERIFY(
                out.setFileTime(firstWritten.addSecs(writes++), QFileDevice::FileModificationTime));
        };
        write("SECTION a SIZE 1200 CODE\nSECTION d SIZE 300 CODE DISCARDABLE\n"
              "SECTION r SIZE 64 RAM\n");
        auto* files = child<QComboBox>("cboFileName");
        auto* line = label("lblProgramSize");
        files->setEditText(file.chopped(1));
        QCOMPARE(line->text(), QString());
        files->setEditText(file);
        QCOMPARE(line->text(), QString("1,200 bytes (64 bytes RAM)"));
        // Rewritten after a look has seen it: read again at the next look.
        waitForLooks(1);
        write("SECTION a SIZE 2048 CODE\nSECTION r SIZE 2048 RAM\n");
        waitForLooks(1);
        QCOMPARE(line->text(), QString("2,048 bytes (2048 bytes RAM)"));
        // Not while another page is shown; at the first look after coming back.
        showTab(1);
        write("SECTION a SIZE 10 CODE\n");
        waitForLooks(2);
        QCOMPARE(line->text(), QString("2,048 bytes (2048 bytes RAM)"));
        showTab(0);
        waitForLooks(1);
        QCOMPARE(line->text(), QString("10 bytes (0 bytes RAM)"));
    }

    void addressChecks() {
        showTab(2);
        auto* box = child<QLineEdit>("lblAddress");
        const auto stored = [] { return setting(settings::kCommsSection, settings::kAddressKey); };
        QCOMPARE(box->text(), QString("10"));

        QCOMPARE(answerMessageBox([&] { box->setText("241"); }),
                 QString("Address out of range (1..240)"));
        QCOMPARE(box->text(), QString("10"));
        QCOMPARE(stored(), QString("10"));

        box->setText("25abc");
        QCOMPARE(box->text(), QString("25"));
        QCOMPARE(stored(), QString("25"));

        // Emptied: 0 first, then the message, then the last good address (each seen here
        // before the outer change that caused them).
        QStringList seen;
        connect(box, &QLineEdit::textChanged, this, [&](const QString& t) { seen << t; });
        QCOMPARE(answerMessageBox([&] { box->clear(); }), QString("Address out of range (1..240)"));
        box->disconnect(this);
        QCOMPARE(seen, QStringList({"0", "25", ""}));
        QCOMPARE(stored(), QString("25"));

        // A fraction that rounds to 0 would reach every drive on the line: refused like 0. A
        // large number is written out in decimal digits on its way to the message.
        seen.clear();
        connect(box, &QLineEdit::textChanged, this, [&](const QString& t) { seen << t; });
        for (const char* text : {"0.4", "100000"})
            QCOMPARE(answerMessageBox([&] { box->setText(text); }),
                     QString("Address out of range (1..240)"));
        box->disconnect(this);
        QVERIFY2(seen.contains("100000"), qPrintable(seen.join('|')));
        QCOMPARE(box->text(), QString("25"));
        QCOMPARE(stored(), QString("25"));

        auto* updown = child<frontend::UpDown>("spnAddress");
        updown->setValue(240);
        updown->stepBy(1);
        QCOMPARE(box->text(), QString("240"));
        updown->setValue(1);
        updown->stepBy(-1);
        QCOMPARE(box->text(), QString("1"));
        QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(box->text(), QString("2"));
        QCOMPARE(stored(), QString("2"));

        box->setText("10");
        QTRY_VERIFY_WITH_TIMEOUT(driveFound(), kWaitMs);
    }

    void altKeyCommands() {
        const auto port = [] { return setting(settings::kCommsSection, settings::kPortKey); };
        const auto speed = [] { return setting(settings::kCommsSection, settings::kBaudRateKey); };
        const QString portBefore = port();
        const QString speedBefore = speed();
        QVERIFY(portBefore != "3" && speedBefore != "56000");
        showTab(0);
        auto* files = child<QComboBox>("cboFileName");
        files->setFocus();
        const QString name = files->currentText();
        QTest::keyClick(focus(), Qt::Key_3, Qt::AltModifier);
        QCOMPARE(port(), portBefore);
        QCOMPARE(files->currentText(), name); // no text typed either
        // The pages' access keys: only the shown page's frame is enabled.
        QTest::keyClick(focus(), Qt::Key_C, Qt::AltModifier);
        QCOMPARE(tabs()->currentIndex(), 2);
        QVERIFY(child<QWidget>("fraTabs6")->isEnabled());
        QVERIFY(!child<QWidget>("fraTabs0")->isEnabled());
        QTest::keyClick(focus(), Qt::Key_Q, Qt::AltModifier);
        QCOMPARE(tabs()->currentIndex(), 0);
        QVERIFY(child<QWidget>("fraTabs0")->isEnabled());
        QVERIFY(!child<QWidget>("fraTabs6")->isEnabled());
        files->setFocus();
        // Alt+M on the programs page: its frame is disabled until the page changes again.
        QTest::keyClick(focus(), Qt::Key_M, Qt::AltModifier);
        QVERIFY(!child<QWidget>("fraTabs0")->isEnabled());
        QVERIFY(child<QWidget>("fraTabs6")->isEnabled());

        // Alt let go before the letter: the key went down with Alt, so its release commands.
        showTab(1);
        showTab(0);
        files->setFocus();
        QTest::keyPress(focus(), Qt::Key_M, Qt::AltModifier);
        QTest::keyRelease(focus(), Qt::Key_Alt, Qt::NoModifier);
        QVERIFY(child<QWidget>("fraTabs0")->isEnabled());
        QTest::keyRelease(focus(), Qt::Key_M, Qt::NoModifier);
        QVERIFY(!child<QWidget>("fraTabs0")->isEnabled());
        QVERIFY(child<QWidget>("fraTabs6")->isEnabled());

        showTab(2);
        child<QLineEdit>("lblAddress")->setFocus();
        QTest::keyPress(focus(), Qt::Key_3, Qt::AltModifier);
        QTest::keyRelease(focus(), Qt::Key_3, Qt::NoModifier);
        QCOMPARE(port(), QString("3"));
        toolbarButton("Toolbar1", "1")->trigger();
        QTest::keyClick(focus(), Qt::Key_3, Qt::AltModifier);
        QCOMPARE(port(), QString("3"));
        QVERIFY(toolbarButton("Toolbar1", "3")->isChecked());
        // A held key repeats its release: only the real release is a command.
        QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_4, Qt::AltModifier, QString(), true);
        QApplication::sendEvent(focus(), &repeat);
        QCOMPARE(port(), QString("3"));
        QTest::keyClick(focus(), Qt::Key_5, Qt::AltModifier | Qt::KeypadModifier);
        QCOMPARE(speed(), speedBefore);
        QTest::keyClick(focus(), Qt::Key_5, Qt::AltModifier);
        QCOMPARE(speed(), QString("56000"));
        QVERIFY(toolbarButton("Toolbar2", "56000")->isChecked());
        QTest::keyClick(focus(), Qt::Key_0, Qt::AltModifier);
        QCOMPARE(speed(), QString("1200"));

        // Locked, the comms do not change: a program load on port 3, which is missing. It ends at
        // once, but the window stays locked until it hears so.
        QVERIFY(window_->presenter().loadProgram(kProgram, true));
        QVERIFY(window_->isLocked());
        QTest::keyClick(focus(), Qt::Key_1, Qt::AltModifier);
        QTest::keyClick(focus(), Qt::Key_9, Qt::AltModifier);
        QCOMPARE(port(), QString("3"));
        QCOMPARE(speed(), QString("1200"));
        waitUnlocked();

        // The toolbar buttons do the same (speed first: the drive listens at 9600 only).
        toolbarButton("Toolbar2", "9600")->trigger();
        QCOMPARE(port(), QString("3"));
        toolbarButton("Toolbar1", "1")->trigger();
        QCOMPARE(port(), QString("1"));
        QCOMPARE(speed(), QString("9600"));

        // Ctrl+Tab and Ctrl+Shift+Tab put the focus on the tab strip and keep the page.
        for (const Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(Qt::ControlModifier),
                                                      Qt::ControlModifier | Qt::ShiftModifier}) {
            child<QLineEdit>("lblAddress")->setFocus();
            QTest::keyClick(focus(), Qt::Key_Tab, modifiers);
            QVERIFY2(tabs()->hasFocus(), QApplication::focusWidget()->metaObject()->className());
            QCOMPARE(tabs()->currentIndex(), 2);
        }
        QTRY_VERIFY_WITH_TIMEOUT(driveFound(), kWaitMs);
    }

    // Alt+Q, Alt+S and Alt+M give the frames their enabled state on whatever page shows, the
    // shown one included, where the tab strip's access key changes nothing: Alt+Q after Alt+M
    // on the programs page makes its controls answer again, so that Alt+A asks to clear all.
    void altLetterFramesOnAnyPage() {
        const std::array<const char*, 3> frames{"fraTabs0", "fraTabs4", "fraTabs6"};
        const auto enabled = [&] {
            QString state;
            for (const char* frame : frames)
                state += child<QWidget>(frame)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
            return state;
        };
        const struct {
            Qt::Key key;
            QString frames;
        } kLetters[] = {{Qt::Key_Q, "100"}, {Qt::Key_S, "010"}, {Qt::Key_M, "001"}};
        for (int page = 0; page < 3; ++page) {
            for (const auto& before : kLetters) {
                for (const auto& letter : kLetters) {
                    showTab(page);
                    QTest::keyClick(focus(), before.key, Qt::AltModifier);
                    QTest::keyClick(focus(), letter.key, Qt::AltModifier);
                    QVERIFY2(enabled() == letter.frames,
                             qPrintable(QStringLiteral("page %1, Alt+%2 then Alt+%3: %4")
                                            .arg(page)
                                            .arg(QChar(before.key))
                                            .arg(QChar(letter.key))
                                            .arg(enabled())));
                }
            }
        }
        // Alt let go before the letter: the tab strip's access key takes the press of Q and S,
        // and the release is the command all the same.
        for (const auto& letter : kLetters) {
            showTab(0);
            QTest::keyClick(focus(), Qt::Key_M, Qt::AltModifier);
            QTest::keyPress(focus(), letter.key, Qt::AltModifier);
            QTest::keyRelease(focus(), Qt::Key_Alt, Qt::NoModifier);
            QTest::keyRelease(focus(), letter.key, Qt::NoModifier);
            QCOMPARE(enabled(), letter.frames);
        }
        showTab(0);
        QTest::keyClick(focus(), Qt::Key_M, Qt::AltModifier);
        QTest::keyClick(focus(), Qt::Key_Q, Qt::AltModifier);
        QCOMPARE(tabs()->currentIndex(), 0);
        QCOMPARE(enabled(), QString("100"));
        // The access key clicks a moment later; the question is answered no.
        QSignalSpy clicks(button("cmdClearQuillo"), &QPushButton::clicked);
        const QString question = answerConfirmation(false, false, [&] {
            QTest::keyClick(focus(), Qt::Key_A, Qt::AltModifier);
            QVERIFY(clicks.wait(kWaitMs));
        });
        QVERIFY2(question.startsWith("Clear all programs from "), qPrintable(question));
        QVERIFY(!window_->isLocked());
    }

    // Alt+L on the system code page asks before its download; the L let go in the question is
    // not kept for later: an l typed on the programs page afterwards loads nothing.
    void keyLetGoInAQuestion() {
        QTRY_VERIFY_WITH_TIMEOUT(driveFound(), kWaitMs);
        settings::WriteSetting(settings::kOptionsSection, settings::kConfirmSystemCodeKey, "1");
        showTab(1);
        chooseSampleSystemCode();
        QSignalSpy clicks(button("cmdLoadSystem"), &QPushButton::clicked);
        QString question;
        answerModal<QMessageBox>(
            [&](QMessageBox* box) {
                question = box->text();
                QTest::keyRelease(box, Qt::Key_L, Qt::AltModifier);
                QTest::keyRelease(box, Qt::Key_Alt, Qt::NoModifier);
                box->reject();
            },
            [&] {
                QTest::keyPress(focus(), Qt::Key_L, Qt::AltModifier);
                QVERIFY(clicks.wait(kWaitMs));
            },
            "confirmation");
        QVERIFY2(question.startsWith("Replace the system code of "), qPrintable(question));
        QVERIFY(!window_->isLocked());
        activate();
        showTab(0);
        auto* files = child<QComboBox>("cboFileName");
        files->setFocus();
        QSignalSpy locks(&window_->presenter(), &frontend::WindowPresenter::lockChanged);
        QTest::keyClick(focus(), Qt::Key_L);
        QApplication::processEvents();
        QVERIFY(locks.isEmpty());
        QVERIFY(!window_->isLocked());
        QTest::keyClick(focus(), Qt::Key_Backspace);
    }

    // Find Drive on the comms page searches for the drive, the window locked as for any operation;
    // the comms found are selected and stored. The drive is moved to 4800 bit/s, where it has
    // time to answer on a busy machine, and the window asks at address 5 at 9600.
    void findDrive() {
        const auto stored = [](const char* key) { return setting(settings::kCommsSection, key); };
        showTab(2);
        drive_->command("set 40031 1");
        auto* box = child<QLineEdit>("lblAddress");
        box->setText("5");
        QVERIFY(toolbarButton("Toolbar2", "9600")->isChecked());
        // Its access key, as the operator presses it (the button clicks a moment later).
        activate();
        QSignalSpy locks(&window_->presenter(), &frontend::WindowPresenter::lockChanged);
        QTest::keyClick(focus(), Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!locks.isEmpty(), kWaitMs);
        QCOMPARE(locks.at(0).at(0).toBool(), true);
        waitUnlocked();
        QCOMPARE(label("lblStatus")->text(),
                 QString("Drive found at address 10, 4800 bit/s - Halvec Prime 12.5A 400V, S/W "
                         "Ver 2.1, H/W Ver 1.0"));
        QVERIFY(driveFound());
        QVERIFY(toolbarButton("Toolbar1", "1")->isChecked());
        QVERIFY(toolbarButton("Toolbar2", "4800")->isChecked());
        QCOMPARE(box->text(), QString("10"));
        QCOMPARE(stored(settings::kPortKey), QString("1"));
        QCOMPARE(stored(settings::kBaudRateKey), QString("4800"));
        QCOMPARE(stored(settings::kAddressKey), QString("10"));

        drive_->command("set 40031 2");
        toolbarButton("Toolbar2", "9600")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(label("lblStatus")->text().contains(QLatin1String("COM 1 - 9600")),
                                 kWaitMs);
    }

    // The adapter pulled during a download: the window shows the server's line-lost status and
    // keeps Cancel ready; after the end the polls find the drive again once it is back, with no
    // port pressed.
    void driveGoesAwayMidOperation() {
        QTRY_VERIFY_WITH_TIMEOUT(driveFound(), kWaitMs);
        showTab(1);
        chooseSampleSystemCode();
        // The download held at its 21st block, which the drive answers busy for as long as it
        // is asked: the adapter is pulled while the download is surely on the line, however
        // slowly this test gets to it.
        drive_->command("exception 6 1000000 at 70002 after 20");
        const qsizetype before = window_->presenter().history().size();
        const auto held = [&] {
            const QList<frontend::HistoryEntry> history = window_->presenter().history();
            bool sending = false;
            for (qsizetype i = before; i < history.size(); ++i) {
                sending = sending || history[i].text.startsWith(QLatin1String("Sending /"));
                if (sending && history[i].text.startsWith(QLatin1String("Error - ")))
                    return true;
            }
            return false;
        };
        QTest::mouseClick(button("cmdLoadSystem"), Qt::LeftButton);
        QVERIFY(window_->isLocked());
        QTRY_VERIFY_WITH_TIMEOUT(held(), kOperationMs);
        drive_->command("unplug");
        QTRY_COMPARE_WITH_TIMEOUT(label("lblStatus")->text(),
                                  QString("Line lost - waiting for the drive"), kOperationMs);
        QVERIFY(button("cmdCancel")->isEnabled());
        QTest::mouseClick(button("cmdCancel"), Qt::LeftButton);
        waitUnlocked();
        QTRY_VERIFY_WITH_TIMEOUT(!driveFound(), kWaitMs);
        // Back as a new device under the same name: the drive of a new drive-sim, which has
        // none of the busy answers left.
        startDrive();
        QTRY_VERIFY_WITH_TIMEOUT(driveFound(), kOperationMs);
    }

    // The server gone: the window says so, makes a new link object at the next tick (which
    // starts the server again) and gives it the comms, without flipping its lock state.
    void timer1RestoresALostServer() {
        storeTheDrivesComms();
        startWindow(shortTimer1());
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        const uint pid = bus->servicePid(linknames::kService);
        QVERIFY(pid > 0);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(said("Link server not reachable"), kWaitMs);
        QVERIFY(!window_->isLocked());
        QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(linknames::kService), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(label("lblStatus")->text().contains(QLatin1String("COM 1 - 9600")),
                                 kWaitMs);
        QVERIFY(!window_->isLocked());
        QVERIFY(bus->servicePid(linknames::kService) != pid);
    }

    // The server stopped (SIGSTOP) while the window polls it and asks for a load: the window
    // waits for no answer. The request shows as pending (locked, no second one sent), and
    // meanwhile the event loop turns: a timer fires, the window repaints and takes keys.
    // Continued, the server takes the one load asked for.
    void windowTurnsWhileTheServerIsStopped() {
        storeTheDrivesComms();
        startWindow(shortTimer1());
        QTRY_VERIFY_WITH_TIMEOUT(driveFound(), kWaitMs);
        showTab(0);
        child<QComboBox>("cboFileName")->setEditText(kProgram);
        const qsizetype registered = registrations();
        const uint pid = QDBusConnection::sessionBus().interface()->servicePid(linknames::kService);
        QVERIFY(pid > 0);
        const auto stopped = [pid] { return ProcessState(pid) == 'T'; };
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
        // Whatever fails below, the server goes on: later tests need it.
        const auto continued = qScopeGuard([pid] { ::kill(static_cast<pid_t>(pid), SIGCONT); });
        QTRY_VERIFY_WITH_TIMEOUT(stopped(), kWaitMs);

        // Timer1 asks the stopped server for its Status, twice at least.
        QSignalSpy polls(child<QTimer>("Timer1"), &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(polls.size() >= 2, kWaitMs);
        QTest::mouseClick(button("cmdLoadQuillo"), Qt::LeftButton);
        QVERIFY(window_->isLocked());
        QVERIFY(window_->presenter().requestPending());
        QVERIFY(!window_->presenter().loadProgram(kProgram, false));

        PaintCounter paints;
        QLabel* status = label("lblStatus");
        status->installEventFilter(&paints);
        auto* details = child<QToolButton>("cmdDetails");
        const bool detailsShown = details->isChecked();
        int ticks = 0;
        bool allStopped = true;
        QTimer ticker;
        ticker.setInterval(20);
        connect(&ticker, &QTimer::timeout, this, [&] {
            allStopped = allStopped && stopped();
            if (++ticks == 1)
                QTest::keyClick(details, Qt::Key_Space);
            status->update();
        });
        ticker.start();
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 2 && paints.count >= 2, kWaitMs);
        ticker.stop();
        QVERIFY(allStopped);
        QVERIFY(stopped());
        QCOMPARE(details->isChecked(), !detailsShown);
        QVERIFY(window_->presenter().requestPending());
        QVERIFY(!said(frontend::WindowPresenter::kNotReachable));

        ::kill(static_cast<pid_t>(pid), SIGCONT);
        waitUnlocked();
        QCOMPARE(label("lblStatus")->text(), kProgram + " loaded and verified");
        QCOMPARE(registrations(), registered + 1);
    }

    void exitCloses() {
        QTest::mouseClick(button("cmdExit"), Qt::LeftButton);
        QVERIFY(!window_->isVisible());
        window_.reset();
    }

    // A stored address out of range is clamped by the up-down control, then checked, sent
    // and stored as usual; a stored port or speed with no button presses none and is sent all
    // the same.
    void storedValuesOutOfRange() {
        closeWindow();
        settings::WriteSetting(settings::kCommsSection, settings::kAddressKey, "300");
        settings::WriteSetting(settings::kCommsSection, settings::kPortKey, "5");
        settings::WriteSetting(settings::kCommsSection, settings::kBaudRateKey, "2400");
        startWindow();
        QCOMPARE(child<QLineEdit>("lblAddress")->text(), QString("240"));
        QCOMPARE(setting(settings::kCommsSection, settings::kAddressKey), QString("240"));
        for (const char* bar : {"Toolbar1", "Toolbar2"})
            for (QAction* action : child<QToolBar>(bar)->actions())
                QVERIFY(!action->isChecked());
        // Port 5 reached the link object, which has no such port.
        QTRY_COMPARE_WITH_TIMEOUT(label("lblStatus")->text(),
                                  QString("Comm Port out of range - COM 5"), kWaitMs);
        // The stored speed goes with the next port chosen.
        QSignalSpy statuses(window_->findChild<linkclient::LinkClient*>()->link(),
                            &LinkProxy::UpdateStatus);
        showTab(2);
        toolbarButton("Toolbar1", "1")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!statuses.isEmpty(), kWaitMs);
        QCOMPARE(statuses.at(0).at(0).toString(), QString("Connected to COM 1 - 2400,e,8,1"));
        QCOMPARE(setting(settings::kCommsSection, settings::kBaudRateKey), QString("2400"));
        closeWindow();
    }

    void verifyChoiceIsRestored() {
        closeWindow();
        settings::WriteSetting(settings::kOptionsSection, settings::kVerifyKey, "0");
        startWindow();
        for (QCheckBox* box : verifyBoxes())
            QVERIFY(!box->isChecked());
        closeWindow();
    }

    // Under the port buttons, the device the chosen port is, as the library resolves it: ports
    // 2 and 4 from the user's map file, 1 and 3 from the environment.
    void portDeviceUnderTheButtons() {
        closeWindow();
        const QString adapter = dir_.filePath("adapter");
        const QString unplugged = dir_.filePath("unplugged");
        QFile(adapter).open(QIODevice::WriteOnly);
        const QString map = dir_.filePath("config/vortanmb32/ports.conf");
        QVERIFY(QDir().mkpath(QFileInfo(map).path()));
        QFile file(map);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(("# the bench\nCOM2 = " + adapter + " rts=off\nCOM4 = " + unplugged + "\n")
                       .toLocal8Bit());
        file.close();
        startWindow();
        showTab(2);
        QLabel* device = label("lblPortDevice");
        QCOMPARE(device->toolTip(), dir_.filePath("com1"));
        QCOMPARE(toolbarButton("Toolbar1", "2")->toolTip(), adapter);
        QCOMPARE(toolbarButton("Toolbar1", "3")->toolTip(),
                 dir_.filePath("no-such-device") + " - missing");
        QCOMPARE(toolbarButton("Toolbar1", "4")->toolTip(), unplugged + " - missing");
        toolbarButton("Toolbar1", "2")->trigger();
        QCOMPARE(device->toolTip(), adapter);
        // Cut at the start when it is longer than the label: the name's end stays.
        QVERIFY2(device->text().endsWith(QLatin1String("adapter")), qPrintable(device->text()));
        toolbarButton("Toolbar1", "4")->trigger();
        QVERIFY2(device->text().endsWith(QLatin1String("missing")), qPrintable(device->text()));
        toolbarButton("Toolbar1", "1")->trigger();
        closeWindow();
        QVERIFY(QFile::remove(map));
    }
};

int main(int argc, char* argv[]) {
    // The store, the server's folder and port 1 are the test's own; set before anything runs.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("VORTANLINK_APP_FOLDER", QFile::encodeName(home.path()));
    // The server the window starts looks for the drive every quarter second instead of every
    // two, so that no test waits for its polls.
    qputenv("VORTANLINK_WAITS", "poll=0.25");
    qputenv("VORTANMB32_COM1", QFile::encodeName(home.filePath("com1")));
    qputenv("VORTANMB32_COM3", QFile::encodeName(home.filePath("no-such-device")));
    qputenv("LC_ALL", "en_US");
    QApplication app(argc, argv);
    WindowTest test(home.path());
    return testsupport::ExecTestPart(&test, argc, argv);
}

#include "window_test.moc"
