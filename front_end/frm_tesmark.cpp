#include "frm_tesmark.h"

#include "command_key.h"
#include "get_val.h"
#include "link_client.h"
#include "logo.h"
#include "number_reader.h"
#include "ports_dialog.h"
#include "program_line.h"
#include "serial_ports.h"
#include "settings_keys.h"
#include "settings_store.h"
#include "system_versions.h"
#include "toolbar_pictures.h"
#include "up_down.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <tuple>
#include <utility>

namespace frontend {

namespace {

// The window is laid out in twips: 15 of them make a pixel at 96 dpi, and Qt's high-DPI
// scaling takes it from there.
constexpr int tw(int twips) {
    return (twips + 7) / 15;
}

QRect twRect(int left, int top, int width, int height) {
    return {tw(left), tw(top), tw(width), tw(height)};
}

template <typename T> T* place(T* widget, const QRect& geometry, const QString& name) {
    widget->setGeometry(geometry);
    widget->setObjectName(name);
    return widget;
}

// A caption wider than its fixed button is set a little smaller rather than cut.
void FitCaption(QPushButton* button) {
    const QString text = QString(button->text()).remove(QLatin1Char('&'));
    const int room = button->width() - 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin);
    QFont font = button->font();
    while (QFontMetrics(font).horizontalAdvance(text) > room && font.pointSizeF() > 6) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
        button->setFont(font);
    }
}

// The drive's memory line comes from the server and can be longer than its fixed label: each
// new text starts again from the window's face and is set smaller until it fits.
void FitLabelText(QLabel* label, const QString& text) {
    QFont font = label->parentWidget()->font();
    while (QFontMetrics(font).horizontalAdvance(text) > label->width() && font.pointSizeF() > 6)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    label->setFont(font);
    label->setText(text);
}

constexpr int kMajor = 3;
constexpr int kMinor = 0;
constexpr int kRevision = 0;
constexpr int kTimerMs = 2000;
constexpr int kMaxAddress = 240;

const QString kNotReachable = QStringLiteral("Link server not reachable");

double GetVal(const QString& text) {
    return settings::GetVal(text.toStdString());
}

} // namespace

frmTesmark::frmTesmark(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmTesmark"));
    setWindowTitle(GetAppTitle());
    setWindowIcon(LogoIcon());
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(tw(5325), tw(4650));
    // The layout is in fixed twips, made for an 8 point face: the system's face is kept, at
    // that size at most.
    QFont face = font();
    if (face.pointSizeF() > 8)
        face.setPointSizeF(8);
    setFont(face);

    SSTab1 = place(new QTabWidget(this), twRect(240, 120, 4815, 2415), "SSTab1");
    const char* const captions[] = {"&Quillo Programs", "&System Code", "&Comms Setup"};
    const char* const frames[] = {"fraTabs0", "fraTabs4", "fraTabs6"};
    for (int i = 0; i < 3; ++i) {
        auto* page = new QWidget;
        fraTabs[i] = place(new QWidget(page), QRect(4, 4, tw(4572), tw(1860)), frames[i]);
        SSTab1->addTab(page, QString::fromLatin1(captions[i]));
    }
    buildProgramsPage(fraTabs[0]);
    buildSystemCodePage(fraTabs[1]);
    buildCommsPage(fraTabs[2]);
    connect(SSTab1, &QTabWidget::currentChanged, this, &frmTesmark::EnableFrame);

    auto* frame1 = place(new QGroupBox(QStringLiteral("Status"), this),
                         twRect(240, 2640, 4812, 1215), "Frame1");
    lblDriveType = place(new QLabel(QStringLiteral("No Drive Connected"), frame1),
                         twRect(120, 240, 4575, 255), "lblDriveType");
    lblDriveType->setAlignment(Qt::AlignCenter);
    lblStatus = place(new QLabel(frame1), twRect(120, 480, 4575, 615), "lblStatus");
    lblStatus->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblStatus->setWordWrap(true);
    ProgressBar1 = place(new QProgressBar(frame1), twRect(120, 875, 4575, 250), "ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();

    cmdCancel = place(new QPushButton(QStringLiteral("Canc&el"), this),
                      twRect(240, 3960, 1332, 492), "cmdCancel");
    cmdCancel->setEnabled(false);
    connect(cmdCancel, &QPushButton::clicked, this, &frmTesmark::cmdCancel_Click);
    // Esc is the window's cancel key; a disabled Cancel ignores it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (cmdCancel->isEnabled())
            cmdCancel->click();
    });
    cmdExit = place(new QPushButton(QStringLiteral("E&xit"), this), twRect(3720, 3960, 1332, 492),
                    "cmdExit");
    connect(cmdExit, &QPushButton::clicked, this, [this] {
        closeFromProgram_ = true;
        close();
        closeFromProgram_ = false;
    });

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kTimerMs);
    connect(Timer1, &QTimer::timeout, this, &frmTesmark::Timer1_Timer);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(kTimerMs);
    connect(Timer2, &QTimer::timeout, this, &frmTesmark::Timer2_Timer);

    for (auto* button : findChildren<QPushButton*>())
        FitCaption(button);
    // The window sees every key before the focused control does.
    qApp->installEventFilter(this);
}

frmTesmark::~frmTesmark() {
    qApp->removeEventFilter(this);
}

// The "&File" label, its editable box and the "&?" button that both file pages have.
std::pair<QComboBox*, QPushButton*> frmTesmark::buildFileRow(QWidget* frame, const char* label,
                                                             const char* box, const char* browse) {
    auto* caption =
        place(new QLabel(QStringLiteral("&File"), frame), twRect(120, 0, 495, 255), label);
    auto* combo = place(new QComboBox(frame), twRect(120, 240, 3975, 315), box);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    // The name stands as typed: no completion, and no listed entry that differs only in
    // letter case taken for it on Enter (that lookup ignores case while a completer is set).
    combo->setCompleter(nullptr);
    caption->setBuddy(combo);
    auto* button =
        place(new QPushButton(QStringLiteral("&?"), frame), twRect(4164, 240, 288, 288), browse);
    return {combo, button};
}

void frmTesmark::buildProgramsPage(QWidget* frame) {
    std::tie(cboFileName, cmdBrowse) = buildFileRow(frame, "Label2", "cboFileName", "cmdBrowse");
    connect(cboFileName, &QComboBox::editTextChanged, this, &frmTesmark::cboFileName_Change);
    connect(cboFileName, &QComboBox::activated, this, &frmTesmark::cboFileName_Change);
    connect(cmdBrowse, &QPushButton::clicked, this, &frmTesmark::cmdBrowse_Click);
    lblProgramSize = place(new QLabel(frame), twRect(120, 600, 2892, 252), "lblProgramSize");
    lblBytesFree = place(new QLabel(QStringLiteral("0 Bytes Free"), frame),
                         twRect(120, 960, 4332, 252), "lblBytesFree");
    cmdClearQuillo = place(new QPushButton(QStringLiteral("Clear &All Quillo Programs"), frame),
                           twRect(120, 1320, 1932, 372), "cmdClearQuillo");
    connect(cmdClearQuillo, &QPushButton::clicked, this,
            [this] { request([](LinkProxy& link) { return link.ClearAllQuilloProgs(); }); });
    cmdLoadQuillo = place(new QPushButton(QStringLiteral("&Load Quillo Program"), frame),
                          twRect(2520, 1320, 1932, 372), "cmdLoadQuillo");
    // No click: the load starts from the release of a mouse button or key on it (see
    // loadButtonEvent) and from the window's Alt+L, which also takes the access key.
    cmdLoadQuillo->setShortcut(QKeySequence());
    cmdLoadQuillo->installEventFilter(this);
    chkVerifyQuillo = buildVerifyBox(frame, "chkVerifyQuillo");
}

// Right of the file label, its right edge under the "?" button's; one on each page that writes
// the flash.
QCheckBox* frmTesmark::buildVerifyBox(QWidget* frame, const char* name) {
    auto* box = place(new QCheckBox(QStringLiteral("&Verify after loading"), frame),
                      twRect(2292, 0, 2160, 240), name);
    box->setChecked(true);
    connect(box, &QCheckBox::toggled, this, &frmTesmark::setVerifyAfterLoading);
    return box;
}

void frmTesmark::buildSystemCodePage(QWidget* frame) {
    std::tie(cboVersion, cmdBrowseSystem) =
        buildFileRow(frame, "Label1", "cboVersion", "cmdBrowseSystem");
    connect(cboVersion, &QComboBox::editTextChanged, this, &frmTesmark::saveLastUsedVersion);
    connect(cboVersion, &QComboBox::activated, this, &frmTesmark::saveLastUsedVersion);
    connect(cmdBrowseSystem, &QPushButton::clicked, this, &frmTesmark::cmdBrowseSystem_Click);
    cmdGetSystem = place(new QPushButton(QStringLiteral("&Get Drive System Code"), frame),
                         twRect(120, 1320, 1932, 372), "cmdGetSystem");
    connect(cmdGetSystem, &QPushButton::clicked, this,
            [this] { request([](LinkProxy& link) { return link.GetSystemCode(); }); });
    cmdLoadSystem = place(new QPushButton(QStringLiteral("&Load System Code"), frame),
                          twRect(2520, 1320, 1932, 372), "cmdLoadSystem");
    connect(cmdLoadSystem, &QPushButton::clicked, this, [this] {
        const QString file = SystemCodeFileName(cboVersion->currentText());
        request([&file](LinkProxy& link) { return link.SendSystemCode(file); });
    });
    chkVerifySystem = buildVerifyBox(frame, "chkVerifySystem");
}

QToolBar* frmTesmark::buildToolbar(QWidget* parent, int firstPicture, const QStringList& tags) {
    auto* bar = new QToolBar(parent);
    bar->setIconSize(QSize(kPictureWidth, kPictureHeight));
    auto* group = new QActionGroup(bar);
    group->setExclusive(true);
    const QColor ink = palette().color(QPalette::ButtonText);
    bar->addSeparator();
    for (int i = 0; i < tags.size(); ++i) {
        const ButtonText& text = kButtonTexts[static_cast<std::size_t>(firstPicture + i)];
        QIcon icon;
        for (qreal ratio : {1.0, 2.0})
            icon.addPixmap(QPixmap::fromImage(DrawButtonPicture(text, ink, ratio).image));
        QAction* action = bar->addAction(icon, text.text);
        // Reachable with Tab and pressed with Space, like every other control.
        bar->widgetForAction(action)->setFocusPolicy(Qt::TabFocus);
        action->setCheckable(true);
        action->setData(tags[i]);
        action->setObjectName(bar->objectName() + tags[i]);
        group->addAction(action);
    }
    bar->addSeparator();
    return bar;
}

void frmTesmark::buildCommsPage(QWidget* frame) {
    auto* frame7 = place(new QGroupBox(QStringLiteral("Comm Port"), frame),
                         twRect(120, 120, 2892, 960), "Frame7");
    Toolbar1 = buildToolbar(frame7, 0, {"1", "2", "3", "4"});
    Toolbar1->setObjectName(QStringLiteral("Toolbar1"));
    // Which device the chosen port is, and the port map's editor.
    lblPortDevice = place(new QLabel(frame7), twRect(120, 660, 1980, 240), "lblPortDevice");
    cmdPorts = place(new QPushButton(QStringLiteral("&Ports\u2026"), frame7),
                     twRect(2160, 630, 612, 300), "cmdPorts");
    FitCaption(cmdPorts);
    connect(cmdPorts, &QPushButton::clicked, this, &frmTesmark::cmdPorts_Click);
    auto* frame6 = place(new QGroupBox(QStringLiteral("Comms Speed"), frame),
                         twRect(120, 1104, 2892, 732), "Frame6");
    Toolbar2 = buildToolbar(frame6, 4, {"1200", "4800", "9600", "56000"});
    Toolbar2->setObjectName(QStringLiteral("Toolbar2"));
    for (QToolBar* bar : {Toolbar1, Toolbar2}) {
        const int height = std::max(tw(bar == Toolbar1 ? 390 : 480), bar->sizeHint().height());
        bar->setGeometry(tw(120), tw(240) - 2, tw(2655), height);
    }
    connect(Toolbar1, &QToolBar::actionTriggered, this, [this](QAction* button) {
        SelectedPort = settings::RoundClampedInt16(GetVal(button->data().toString()));
        ApplyPort();
    });
    connect(Toolbar2, &QToolBar::actionTriggered, this, [this](QAction* button) {
        SelectedSpeed = settings::RoundClampedInt32(GetVal(button->data().toString()));
        ApplySpeed();
    });

    auto* frame2 = place(new QGroupBox(QStringLiteral("&Address"), frame),
                         twRect(3120, 120, 1332, 732), "Frame2");
    lblAddress = place(new QLineEdit(frame2), twRect(120, 240, 855, 285), "lblAddress");
    spnAddress = place(new UpDown(lblAddress, 1, kMaxAddress, frame2), twRect(997, 240, 192, 285),
                       "spnAddress");
    connect(lblAddress, &QLineEdit::textChanged, this, &frmTesmark::lblAddress_Change);

    cmdFindDrive = place(new QPushButton(QStringLiteral("&Find Drive"), frame),
                         twRect(3120, 960, 1332, 372), "cmdFindDrive");
    connect(cmdFindDrive, &QPushButton::clicked, this, [this] {
        request([](LinkProxy& link) { return link.ScanForDrive(); });
        findingDrive_ = isLocked();
    });

    imgVortan = place(new QLabel(frame), twRect(3576, 1392, 420, 420), "imgVortan");
    imgVortan->setPixmap(DrawLogo(tw(420), devicePixelRatioF() > 1 ? 2.0 : 1.0));
    imgVortan->setScaledContents(true);
}

QString frmTesmark::GetAppTitle() {
    QString title = QStringLiteral("Tesmark %1.%2").arg(kMajor).arg(kMinor);
    if (kRevision < 1000)
        title += QStringLiteral(".%1").arg(kRevision);
    return title;
}

bool frmTesmark::isLocked() const {
    return cmdCancel->isEnabled();
}

bool frmTesmark::start(QString* error) {
    if (!connectLink(error))
        return false;
    Timer1->start();
    settings::WriteSetting(settings::kApplicationSection, settings::kPathKey,
                           QCoreApplication::applicationDirPath());
    SearchFolder = QDir::currentPath() + QLatin1Char('/');
    setWindowTitle(GetAppTitle());
    GetINISettings();
    showPortDevices();
    FindSystemVersions();
    SetupToolbars();
    SSTab1->setCurrentIndex(0);
    EnableFrame(0);
    Timer2->start();
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    return true;
}

bool frmTesmark::connectLink(QString* error) {
    auto link = std::make_unique<linkclient::LinkClient>(this);
    if (!link->connectToServer()) {
        if (error)
            *error = link->error();
        return false;
    }
    // A new link object comes with a new proxy: the window listens to the one just made.
    LinkProxy* proxy = link->link();
    connect(proxy, &LinkProxy::UpdateStatus, this,
            [this](const QString& text) { lblStatus->setText(text); });
    connect(proxy, &LinkProxy::UpDateProgress, this, [this](int progress) {
        setWindowTitle(progress != 0 ? GetAppTitle() + QStringLiteral(" - [%1%]").arg(progress)
                                     : GetAppTitle());
        ProgressBar1->setValue(progress);
    });
    connect(proxy, &LinkProxy::UpdateDriveInfo, this,
            [this](const QString& driveType, const QString& bytesFree) {
                lblDriveType->setText(driveType);
                FitLabelText(lblBytesFree, bytesFree);
            });
    connect(proxy, &LinkProxy::EndProcess, this, &frmTesmark::takeFoundComms);
    connect(proxy, &LinkProxy::EndProcess, this, &frmTesmark::UnLockForm);
    connect(link.get(), &linkclient::LinkClient::serverLost, this, &frmTesmark::linkLost);
    VortanLink = std::move(link);
    return true;
}

// The link object went with its server: say so now, and make a new one at the next tick.
void frmTesmark::linkLost() {
    lblStatus->setText(kNotReachable);
    if (VortanLink) {
        VortanLink->disconnect(this);
        if (LinkProxy* proxy = VortanLink->link())
            proxy->disconnect(this);
        // Not deleted here: this may run inside one of its own signals.
        VortanLink.release()->deleteLater();
    }
}

LinkProxy* frmTesmark::linkObject() const {
    return VortanLink ? VortanLink->link() : nullptr;
}

// Every call to the link object is waited for, as the window goes on from its answer.
void frmTesmark::sendCancel() {
    if (LinkProxy* link = linkObject())
        link->Cancel().waitForFinished();
}

void frmTesmark::sendComms() {
    sendComms(static_cast<std::int16_t>(spnAddress->value()));
}

void frmTesmark::sendComms(std::int16_t address) {
    if (LinkProxy* link = linkObject())
        link->SetCommsParameters(SelectedPort, SelectedSpeed, address).waitForFinished();
}

void frmTesmark::request(const StartCall& start) {
    findingDrive_ = false;
    LinkProxy* link = linkObject();
    if (!link)
        return;
    // The link object verifies only when asked, and may be a new one since the last request
    // (one is made afresh after the server was lost): the choice goes with every request.
    link->SetVerifyAfterWrite(chkVerifySystem->isChecked()).waitForFinished();
    QDBusPendingReply<bool> accepted = start(*link);
    accepted.waitForFinished();
    if (accepted.isValid() && accepted.value())
        LockForm();
}

void frmTesmark::LockForm() {
    for (auto* button : findChildren<QPushButton*>())
        button->setEnabled(false);
    for (auto* box : findChildren<QComboBox*>())
        box->setEnabled(false);
    SSTab1->setEnabled(false);
    cmdCancel->setEnabled(true);
    // The control that had the focus is disabled now: Cancel, the one left, takes it.
    cmdCancel->setFocus();
    ProgressBar1->setValue(0);
    ProgressBar1->show();
    setCursor(Qt::WaitCursor);
    cmdCancel->setCursor(Qt::BusyCursor);
    repaint();
}

void frmTesmark::UnLockForm() {
    if (!cmdCancel->isEnabled())
        return;
    SSTab1->setEnabled(true);
    for (auto* button : findChildren<QPushButton*>())
        button->setEnabled(true);
    for (auto* box : findChildren<QComboBox*>())
        box->setEnabled(true);
    setWindowTitle(GetAppTitle());
    repaint();
    cmdCancel->setEnabled(false);
    ProgressBar1->hide();
    unsetCursor();
    cmdCancel->unsetCursor();
}

void frmTesmark::LoadQuilloProgram(bool getSysNames) {
    const QString fileName = cboFileName->currentText();
    settings::AddToRecentFiles(fileName);
    LoadRecentFiles();
    request([&](LinkProxy& link) { return link.SendQuilloProg(fileName, getSysNames); });
}

void frmTesmark::cmdCancel_Click() {
    if (CancelBusy)
        return;
    CancelBusy = true;
    cmdCancel->setCursor(Qt::WaitCursor);
    sendCancel();
    cmdCancel->setCursor(Qt::BusyCursor);
    CancelBusy = false;
}

void frmTesmark::closeEvent(QCloseEvent* event) {
    // The close box must not end the window under a running operation; the program itself
    // and the session's end may.
    if (!cmdExit->isEnabled() && !closeFromProgram_ && !qApp->isSavingSession()) {
        event->ignore();
        return;
    }
    Timer1->stop();
    Timer2->stop();
    if (LinkProxy* link = linkObject())
        link->UnloadProcess().waitForFinished();
    VortanLink.reset();
    event->accept();
}

void frmTesmark::Timer1_Timer() {
    if (!VortanLink) {
        QString error;
        if (!connectLink(&error)) {
            lblStatus->setText(kNotReachable + QStringLiteral(": ") + error);
            return;
        }
        sendComms();
        return;
    }
    LinkProxy* link = linkObject();
    QDBusPendingReply<int> status;
    if (link) {
        status = link->Status();
        status.waitForFinished();
    }
    if (!status.isValid()) {
        linkLost();
        return;
    }
    const bool running = status.value() > 0;
    if (isLocked() == running)
        return;
    if (running)
        LockForm();
    else
        UnLockForm();
    QDBusPendingReply<QString> message = link->StatusMessage();
    message.waitForFinished();
    // An error reply carries its description as its text: that is not a status.
    lblStatus->setText(message.isValid() ? message.value() : QString());
}

void frmTesmark::GetINISettings() {
    LoadRecentFiles();
    SelectedPort = settings::RoundClampedInt16(GetVal(settings::ReadSetting(
        settings::kCommsSection, settings::kPortKey, settings::kDefaultPort)));
    PressToolbarButton(Toolbar1, QString::number(SelectedPort));
    SelectedSpeed = settings::RoundClampedInt32(GetVal(settings::ReadSetting(
        settings::kCommsSection, settings::kBaudRateKey, settings::kDefaultBaudRate)));
    PressToolbarButton(Toolbar2, QString::number(SelectedSpeed));
    // Out of range the up-down control clamps it; the box then checks and sends it as usual.
    spnAddress->setValue(settings::RoundClampedInt32(GetVal(settings::ReadSetting(
        settings::kCommsSection, settings::kAddressKey, settings::kDefaultAddress))));
    sendComms();
    // Verify is left on by any value but "off": reading the flash back costs time, a damaged
    // flash costs a drive.
    const bool verify = settings::ReadSetting(settings::kOptionsSection, settings::kVerifyKey,
                                              settings::kVerifyOn) != settings::kVerifyOff;
    showVerifyAfterLoading(verify);
}

void frmTesmark::LoadRecentFiles() {
    cboFileName->clear();
    cboFileName->clearEditText();
    cboFileName->addItems(settings::RecentFiles());
    if (cboFileName->count() > 0) {
        cboFileName->setCurrentIndex(0);
        cboFileName_Change();
    }
}

void frmTesmark::FindSystemVersions() {
    const VersionList list = frontend::FindSystemVersions(
        SearchFolder,
        settings::ReadSetting(settings::kSystemCodeSection, settings::kLastUsedKey, {}));
    cboVersion->clear();
    cboVersion->clearEditText();
    cboVersion->addItems(list.entries);
    if (list.selected >= 0) {
        cboVersion->setCurrentIndex(list.selected);
        saveLastUsedVersion();
    }
}

void frmTesmark::saveLastUsedVersion() {
    settings::WriteSetting(settings::kSystemCodeSection, settings::kLastUsedKey,
                           cboVersion->currentText());
}

void frmTesmark::showVerifyAfterLoading(bool verify) {
    for (QCheckBox* box : {chkVerifyQuillo, chkVerifySystem}) {
        const QSignalBlocker quiet(box);
        box->setChecked(verify);
    }
}

void frmTesmark::setVerifyAfterLoading(bool verify) {
    showVerifyAfterLoading(verify);
    settings::WriteSetting(settings::kOptionsSection, settings::kVerifyKey,
                           verify ? settings::kVerifyOn : settings::kVerifyOff);
}

void frmTesmark::SetupToolbars() {
    EnableFrame(SSTab1->currentIndex());
}

void frmTesmark::EnableFrame(int page) {
    for (int i = 0; i < 3; ++i)
        fraTabs[i]->setEnabled(i == page);
}

void frmTesmark::PressToolbarButton(QToolBar* bar, const QString& button) {
    for (QAction* action : bar->actions()) {
        if (!action->isSeparator() && action->data().toString() == button) {
            action->setChecked(true);
            return;
        }
    }
}

void frmTesmark::ApplyPort() {
    sendComms();
    settings::WriteSetting(settings::kCommsSection, settings::kPortKey,
                           QString::number(SelectedPort));
    showPortDevices();
}

void frmTesmark::showPortDevices() {
    // The device as the serial line library will open it, and what stands in the way.
    const auto describe = [](int port) {
        QString text = serialports::portEntry(port).device;
        if (const QString problem = serialports::deviceProblem(text); !problem.isEmpty())
            text += QStringLiteral(" - ") + problem;
        return text;
    };
    for (QAction* button : Toolbar1->actions())
        if (button->data().isValid())
            button->setToolTip(describe(button->data().toString().toInt()));
    const QString text = describe(SelectedPort);
    lblPortDevice->setToolTip(text);
    lblPortDevice->setText(QFontMetrics(lblPortDevice->font())
                               .elidedText(text, Qt::ElideMiddle, lblPortDevice->width()));
}

void frmTesmark::cmdPorts_Click() {
    PortsDialog dialog(this);
    dialog.exec();
    showPortDevices();
    // The link server reads the map when it opens the port: opened again, it takes the device
    // the map names now.
    sendComms();
}

void frmTesmark::ApplySpeed() {
    sendComms();
    settings::WriteSetting(settings::kCommsSection, settings::kBaudRateKey,
                           QString::number(SelectedSpeed));
}

void frmTesmark::lblAddress_Change() {
    if (AddressBusy)
        return;
    AddressBusy = true;
    // The number at the start of the text, a comma not taken for a point.
    const double v = vortan::ReadNumber(lblAddress->text().toStdString());
    lblAddress->setText(QString::number(v, 'f', QLocale::FloatingPointShortest));
    // A fraction that rounds to 0 would address every drive on the line at once.
    const std::int32_t address = settings::RoundClampedInt32(v);
    if (v > 0 && v <= kMaxAddress && address >= 1) {
        spnAddress->follow(address);
        sendComms(settings::RoundClampedInt16(v));
        settings::WriteSetting(settings::kCommsSection, settings::kAddressKey,
                               QString::number(spnAddress->value()));
        LastGoodAddress = lblAddress->text();
    } else {
        QMessageBox(QMessageBox::NoIcon, GetAppTitle(),
                    QStringLiteral("Address out of range (1..240)"), QMessageBox::Ok, this)
            .exec();
        lblAddress->setText(LastGoodAddress);
    }
    AddressBusy = false;
}

void frmTesmark::takeFoundComms() {
    if (!std::exchange(findingDrive_, false))
        return;
    LinkProxy* link = linkObject();
    if (!link)
        return;
    QDBusPendingReply<int> status = link->Status();
    QDBusPendingReply<short, int, short> found = link->FoundComms();
    found.waitForFinished();
    if (!status.isValid() || status.value() != 0 || !found.isValid())
        return;
    // The link uses them already: shown and stored as the page stores a choice, not sent again
    // (that would replace the status naming the drive).
    SelectedPort = found.argumentAt<0>();
    SelectedSpeed = found.argumentAt<1>();
    PressToolbarButton(Toolbar1, QString::number(SelectedPort));
    PressToolbarButton(Toolbar2, QString::number(SelectedSpeed));
    AddressBusy = true;
    spnAddress->setValue(found.argumentAt<2>());
    LastGoodAddress = lblAddress->text();
    AddressBusy = false;
    settings::WriteSetting(settings::kCommsSection, settings::kPortKey,
                           QString::number(SelectedPort));
    settings::WriteSetting(settings::kCommsSection, settings::kBaudRateKey,
                           QString::number(SelectedSpeed));
    settings::WriteSetting(settings::kCommsSection, settings::kAddressKey,
                           QString::number(spnAddress->value()));
}

void frmTesmark::GetQLOInfo(const QString& fileName) {
    lblProgramSize->setText(ProgramInfoLine(fileName));
}

void frmTesmark::cboFileName_Change() {
    if (refreshing_)
        return;
    refreshing_ = true;
    GetQLOInfo(cboFileName->currentText());
    refreshing_ = false;
}

void frmTesmark::Timer2_Timer() {
    const QString text = cboFileName->currentText();
    if (refreshing_ || text.isEmpty() || SSTab1->currentIndex() != 0)
        return;
    const QDateTime modified = QFileInfo(text).lastModified();
    if (text == WatchedFile) {
        if (!modified.isValid() || modified != WatchedFileTime) {
            if (modified.isValid())
                WatchedFileTime = modified;
            cboFileName_Change();
        }
        return;
    }
    WatchedFile = text;
    if (modified.isValid())
        WatchedFileTime = modified;
}

void frmTesmark::cmdBrowse_Click() {
    const QString chosen = QFileDialog::getOpenFileName(
        this, {}, {}, QStringLiteral("Quillo Programs (*.qlo);;All Files (*)"));
    if (chosen.isEmpty())
        return;
    cboFileName->setEditText(chosen);
}

void frmTesmark::cmdBrowseSystem_Click() {
    const QString chosen = QFileDialog::getOpenFileName(
        this, {}, {}, QStringLiteral("System Code (*.hex);;All Files (*)"));
    if (chosen.isEmpty())
        return;
    QStringList entries;
    for (int i = 0; i < cboVersion->count(); ++i)
        entries << cboVersion->itemText(i);
    const int index = ChooseEntry(entries, chosen);
    if (entries.size() > cboVersion->count())
        cboVersion->insertItem(0, chosen);
    cboVersion->setCurrentIndex(index);
    saveLastUsedVersion();
}

bool frmTesmark::loadButtonEvent(QEvent* event) {
    const bool ctrl = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        loadButtonTag_ = QStringLiteral("Down");
        break;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPointF at = mouse->position();
        const bool inside = at.x() >= 0 && at.x() <= cmdLoadQuillo->width() && at.y() >= 0 &&
                            at.y() <= cmdLoadQuillo->height();
        const bool start = inside && !loadButtonTag_.isEmpty();
        loadButtonTag_.clear();
        if (start)
            LoadQuilloProgram(mouse->modifiers() & Qt::ControlModifier);
        break;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // Only Space and Enter pressed and released on the button count: the release of the
        // Tab that brought the focus here must not start a load.
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool command = key->key() == Qt::Key_Space || key->key() == Qt::Key_Return ||
                             key->key() == Qt::Key_Enter;
        if (!command || key->isAutoRepeat())
            break;
        if (event->type() == QEvent::KeyPress) {
            loadKeyDown_ = true;
        } else if (loadKeyDown_) {
            loadKeyDown_ = false;
            LoadQuilloProgram(ctrl || (key->modifiers() & Qt::ControlModifier));
        }
        break;
    }
    case QEvent::FocusOut:
        loadKeyDown_ = false;
        break;
    default:
        break;
    }
    return false;
}

bool frmTesmark::eventFilter(QObject* watched, QEvent* event) {
    if (watched == cmdLoadQuillo && loadButtonEvent(event))
        return true;
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return QWidget::eventFilter(watched, event);
    // Each key event is seen once, at its first receiver: the focused control of this window.
    QWidget* focus = QApplication::focusWidget();
    if (watched != (focus ? static_cast<QObject*>(focus) : this) ||
        (focus && focus->window() != this))
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool ctrlTab = (key->modifiers() & Qt::ControlModifier) &&
                         !(key->modifiers() & Qt::AltModifier) &&
                         (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab);
    // Alt with a letter or digit is a command (an access key or a window command), never text
    // for the box that has the focus.
    const int command = CommandKey(key->key(), key->nativeScanCode(), PlatformGivesXkbKeycodes());
    const bool altCommand = (key->modifiers() & Qt::AltModifier) && IsLetterOrDigit(command);
    if (event->type() == QEvent::KeyPress)
        return ctrlTab || altCommand; // the tab strip takes the focus on Ctrl+Tab, not a page
    // A held key repeats its release too: the command acts once, at the real release.
    if (!key->isAutoRepeat())
        Form_Keyup(command, key->modifiers());
    return ctrlTab;
}

void frmTesmark::Form_Keyup(int keycode, Qt::KeyboardModifiers shift) {
    if (shift & Qt::AltModifier) {
        switch (keycode) {
        case Qt::Key_Q:
            EnableFrame(0);
            break;
        case Qt::Key_S:
            EnableFrame(1);
            break;
        case Qt::Key_M:
            EnableFrame(2);
            break;
        default:
            break;
        }
        const int tab = SSTab1->currentIndex();
        if (tab == 0 && keycode == Qt::Key_L) {
            LoadQuilloProgram(shift & Qt::ControlModifier);
            return;
        }
        // The comms never change under a running operation, nor from the keypad's digits.
        if (tab != 2 || isLocked() || (shift & Qt::KeypadModifier))
            return;
        if (keycode >= Qt::Key_1 && keycode <= Qt::Key_4) {
            SelectedPort = static_cast<std::int16_t>(keycode - Qt::Key_0);
            ApplyPort();
            PressToolbarButton(Toolbar1, QString::number(SelectedPort));
            return;
        }
        static const std::pair<int, std::int32_t> speeds[] = {
            {Qt::Key_0, 1200}, {Qt::Key_8, 4800}, {Qt::Key_9, 9600}, {Qt::Key_5, 56000}};
        for (const auto& [key, speed] : speeds) {
            if (keycode == key) {
                SelectedSpeed = speed;
                ApplySpeed();
                PressToolbarButton(Toolbar2, QString::number(SelectedSpeed));
                return;
            }
        }
    } else if ((shift & Qt::ControlModifier) &&
               (keycode == Qt::Key_Tab || keycode == Qt::Key_Backtab)) {
        SSTab1->setFocus(Qt::ShortcutFocusReason);
    }
}

} // namespace frontend
