// The operator's window: a programs page, a system code page and a comms setup page, the status
// area, Cancel and Exit. It asks one link object of the link server to run operations, stays
// locked while one runs and keeps its lock state in step with the link object.
#pragma once

#include <QDBusPendingReply>
#include <QDateTime>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolBar;
class LinkProxy;

namespace linkclient {
class LinkClient;
}

namespace frontend {

class UpDown;

class frmTesmark : public QWidget {
    Q_OBJECT
public:
    explicit frmTesmark(QWidget* parent = nullptr);
    ~frmTesmark() override;

    // The start-up sequence: the link object, the stored choices, the system code search and
    // the timers. False with the reason when the link server cannot be reached.
    bool start(QString* error);

    static QString GetAppTitle();

    void LockForm();
    void UnLockForm();
    void LoadQuilloProgram(bool getSysNames);
    // Shows pressed the button of the toolbar whose tag is button; none when no tag matches.
    static void PressToolbarButton(QToolBar* bar, const QString& button);
    void ApplyPort();
    void ApplySpeed();
    // The chosen port's device under the port buttons, each button's device as its tooltip.
    void showPortDevices();

    bool isLocked() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static std::pair<QComboBox*, QPushButton*> buildFileRow(QWidget* frame, const char* label,
                                                            const char* box, const char* browse);
    void buildProgramsPage(QWidget* frame);
    void buildSystemCodePage(QWidget* frame);
    void buildCommsPage(QWidget* frame);
    QCheckBox* buildVerifyBox(QWidget* frame, const char* name);
    QToolBar* buildToolbar(QWidget* parent, int firstPicture, const QStringList& tags);

    bool connectLink(QString* error);
    void linkLost();
    // The link object's proxy; null while there is none (a new one is made at the next tick).
    LinkProxy* linkObject() const;
    void sendCancel();
    // The port, speed and address to the link object; the address of the up-down control when
    // none is given.
    void sendComms();
    void sendComms(std::int16_t address);
    // Asks the link object to start an operation; its answer says whether it took it.
    using StartCall = std::function<QDBusPendingReply<bool>(LinkProxy& link)>;
    void request(const StartCall& start);

    void GetINISettings();
    void LoadRecentFiles();
    void FindSystemVersions();
    void SetupToolbars();
    void EnableFrame(int page);
    void GetQLOInfo(const QString& fileName);
    void cboFileName_Change();
    void saveLastUsedVersion();
    // Both pages' boxes show the one choice; a change is stored at once.
    void setVerifyAfterLoading(bool verify);
    void showVerifyAfterLoading(bool verify);
    void lblAddress_Change();
    // The end of a search for the drive: the comms it found become the comms page's choice.
    void takeFoundComms();
    void cmdCancel_Click();
    void cmdBrowse_Click();
    void cmdBrowseSystem_Click();
    void cmdPorts_Click();
    void Timer1_Timer();
    void Timer2_Timer();
    bool loadButtonEvent(QEvent* event);
    void Form_Keyup(int keycode, Qt::KeyboardModifiers shift);

    std::unique_ptr<linkclient::LinkClient> VortanLink;
    std::int16_t SelectedPort = 1;
    std::int32_t SelectedSpeed = 9600;
    QString SearchFolder;
    bool CancelBusy = false;
    bool AddressBusy = false;
    QString LastGoodAddress;
    QString WatchedFile;
    QDateTime WatchedFileTime;
    bool refreshing_ = false;  // the program file box's refresh marker
    QString loadButtonTag_;    // "Down" between a mouse press and release on the Load button
    bool loadKeyDown_ = false; // Space or Enter went down on the Load button
    bool closeFromProgram_ = false;
    bool findingDrive_ = false; // the running operation is the search for the drive

    QTabWidget* SSTab1;
    std::array<QWidget*, 3> fraTabs{};
    QLabel* lblDriveType;
    QLabel* lblStatus;
    QProgressBar* ProgressBar1;
    QPushButton* cmdCancel;
    QPushButton* cmdExit;
    QTimer* Timer1;
    QTimer* Timer2;

    QComboBox* cboFileName;
    QPushButton* cmdBrowse;
    QLabel* lblProgramSize;
    QLabel* lblBytesFree;
    QPushButton* cmdClearQuillo;
    QPushButton* cmdLoadQuillo;
    QCheckBox* chkVerifyQuillo;

    QLabel* lblPortDevice;
    QPushButton* cmdPorts;

    QComboBox* cboVersion;
    QPushButton* cmdBrowseSystem;
    QPushButton* cmdGetSystem;
    QPushButton* cmdLoadSystem;
    QCheckBox* chkVerifySystem;

    QToolBar* Toolbar1;
    QToolBar* Toolbar2;
    QLineEdit* lblAddress;
    UpDown* spnAddress;
    QPushButton* cmdFindDrive;
    QLabel* imgVortan;
};

} // namespace frontend
