// The operator's window: a programs page, a system code page and a comms setup page, the status
// area with its history, Cancel and Exit. It shows what its presenter says and passes the
// operator's commands on; the presenter talks to the link object and decides.
#pragma once

#include "window_presenter.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;

namespace frontend {

class ElidedLabel;
class UpDown;
struct KeyCommand;

// The window's own intervals and its presenter's: the product's unless a test sets its own.
struct WindowOptions {
    int fileWatchMs = 2000; // Timer2, the look at the program file for a change on disk
    PresenterOptions presenter;
};

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(WindowOptions options = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The start-up sequence: the link object, the stored choices, the system code search and
    // the timers. False with the reason when the link server cannot be reached.
    bool start(QString* error);

    static QString appTitle();

    WindowPresenter& presenter() { return presenter_; }
    bool isLocked() const { return presenter_.locked(); }

    // Shows pressed the button of the toolbar whose tag is button; none when no tag matches.
    static void pressToolbarButton(QToolBar* bar, const QString& button);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* buildProgramsPage();
    QWidget* buildSystemCodePage();
    QWidget* buildCommsPage();
    QWidget* buildStatusArea();
    QWidget* buildDetails();
    QComboBox* buildFileBox(const char* name);
    QCheckBox* buildVerifyBox(const char* name);
    QToolBar* buildToolbar(const char* name, int firstPicture, const QStringList& tags,
                           const QString& accessibleFormat);

    void showLocked(bool locked);
    void showLoadPossible();
    void showProgress(int progress);
    void showMemoryLine(const QString& text);
    void showComms();
    void showPortDevices();
    void showVerify(bool verify);
    void addHistoryLine(const HistoryEntry& entry);
    void showWrittenFile(const QString& file);
    void askToConfirmSetup();

    void loadRecentFiles();
    void findSystemVersions();
    void chooseSystemCodeFile(const QString& file);
    void enablePage(int page);
    void showProgramInfo();
    void watchProgramFile();
    void loadProgram(bool readNames);
    void onAddressEdited();
    void onCancelClicked();
    void onBrowseProgram();
    void onBrowseSystemCode();
    void onPortsClicked();
    void openLogFile();
    void openLogFolder();
    void copyDetails();
    void showWrittenFileInFolder();
    QString dialogFolder(const QString& current) const;
    // An existing file chosen in the open-file dialog; empty when none was.
    QString chooseFile(const QString& folder, const QString& filters);
    bool loadButtonEvent(QEvent* event);
    void runKeyCommand(const KeyCommand& command, bool ctrl);
    void onKeyUp(int key, Qt::KeyboardModifiers modifiers, bool altWhenPressed);

    WindowPresenter presenter_;
    QString searchFolder_;
    bool addressBusy_ = false;
    QString lastGoodAddress_;
    QString watchedFile_;
    QDateTime watchedFileTime_;
    QString writtenFile_;
    bool refreshing_ = false;  // the program file box's refresh marker
    bool loadPressed_ = false; // a mouse press on the Load button, waiting for its release
    bool loadKeyDown_ = false; // Space or Enter went down on the Load button
    bool closeFromProgram_ = false;
    int widthWithoutDetails_ = 0; // the window's width before the details were shown
    // Letters and digits that went down with Alt: their release is a command, whatever Alt
    // did in between. The value: the modifiers at the press.
    QHash<int, Qt::KeyboardModifiers> altKeys_;
    QPointer<QWidget> focusBeforeLock_;

    QTabWidget* tabs_;
    std::array<QWidget*, 3> pageFrames_{};
    QLabel* driveType_;
    QLabel* status_;
    QProgressBar* progress_;
    QLabel* time_;
    QPushButton* cancel_;
    QPushButton* exit_;
    QToolButton* detailsToggle_;
    QWidget* details_;
    QListWidget* history_;
    QPushButton* showInFolder_;
    QTimer* fileWatch_;

    QComboBox* programFile_;
    QPushButton* browseProgram_;
    QLabel* programSize_;
    QLabel* bytesFree_;
    QLabel* memoryWarning_;
    QPushButton* clearAll_;
    QPushButton* loadProgram_;
    QCheckBox* verifyProgram_;

    ElidedLabel* portDevice_;
    QPushButton* ports_;

    QComboBox* systemCodeFile_;
    QPushButton* browseSystemCode_;
    QPushButton* getSystemCode_;
    QPushButton* loadSystemCode_;
    QCheckBox* verifySystemCode_;

    QToolBar* portBar_;
    QToolBar* speedBar_;
    QLineEdit* address_;
    UpDown* addressUpDown_;
    QPushButton* findDrive_;
};

} // namespace frontend
