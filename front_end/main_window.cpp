#include "main_window.h"

#include "command_key.h"
#include "elided_label.h"
#include "get_val.h"
#include "key_commands.h"
#include "link_client.h"
#include "logo.h"
#include "number_reader.h"
#include "ports_dialog.h"
#include "screen_fit.h"
#include "serial_ports.h"
#include "settings_keys.h"
#include "settings_store.h"
#include "system_versions.h"
#include "toolbar_pictures.h"
#include "up_down.h"

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <optional>

namespace frontend {

namespace {

constexpr int kMajor = 3;
constexpr int kMinor = 0;
constexpr int kRevision = 0;
constexpr int kMaxAddress = WindowPresenter::kMaxAddress;
constexpr int kFileBoxCharacters = 24; // what a file box asks for before the window is wider
constexpr int kLogoSize = 28;
constexpr int kFileManagerWaitMs = 5000; // then the folder is opened instead

template <typename T> T* named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

double GetVal(const QString& text) {
    return settings::GetVal(text.toStdString());
}

// Tight layouts: the window has to fit a small screen at 200 %.
template <typename L> L* tight(L* layout, int margin = 4) {
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(4);
    return layout;
}

// A file box's list, each entry with its whole text as its tooltip (the list shortens it).
void ShowEntries(QComboBox* box, const QStringList& entries) {
    box->clear();
    box->clearEditText();
    box->addItems(entries);
    for (int i = 0; i < entries.size(); ++i)
        box->setItemData(i, entries[i], Qt::ToolTipRole);
}

// The file a drop carries, when it is one local file the window takes.
QString DroppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile())
        return {};
    const QString file = url.toLocalFile();
    const QString suffix = QFileInfo(file).suffix().toLower();
    return suffix == QLatin1String("qlo") || suffix == QLatin1String("hex") ? file : QString();
}

} // namespace

MainWindow::MainWindow(WindowOptions options, QWidget* parent)
    : QWidget(parent), presenter_(options.presenter, this) {
    setObjectName(QStringLiteral("frmTesmark"));
    setWindowTitle(appTitle());
    setWindowIcon(LogoIcon());
    setAcceptDrops(true);

    tabs_ = named(new QTabWidget, "SSTab1");
    const char* const captions[] = {"&Quillo Programs", "&System Code", "&Comms Setup"};
    QWidget* const pages[] = {buildProgramsPage(), buildSystemCodePage(), buildCommsPage()};
    for (int i = 0; i < 3; ++i) {
        pageFrames_[static_cast<std::size_t>(i)] = pages[i];
        auto* page = new QWidget;
        tight(new QVBoxLayout(page))->addWidget(pages[i]);
        tabs_->addTab(page, QString::fromLatin1(captions[i]));
    }
    connect(tabs_, &QTabWidget::currentChanged, this, &MainWindow::enablePage);

    cancel_ = named(new QPushButton(QStringLiteral("Canc&el")), "cmdCancel");
    cancel_->setEnabled(false);
    connect(cancel_, &QPushButton::clicked, this, &MainWindow::onCancelClicked);
    // Esc is the window's cancel key; a disabled Cancel ignores it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (cancel_->isEnabled())
            cancel_->click();
    });
    exit_ = named(new QPushButton(QStringLiteral("E&xit")), "cmdExit");
    connect(exit_, &QPushButton::clicked, this, [this] {
        closeFromProgram_ = true;
        close();
        closeFromProgram_ = false;
    });
    detailsToggle_ = named(new QToolButton, "cmdDetails");
    detailsToggle_->setText(QStringLiteral("&Details"));
    detailsToggle_->setCheckable(true);
    detailsToggle_->setArrowType(Qt::RightArrow);
    detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    detailsToggle_->setAutoRaise(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cancel_);
    buttons->addStretch();
    buttons->addWidget(detailsToggle_);
    buttons->addStretch();
    buttons->addWidget(exit_);
    for (QPushButton* button : {cancel_, exit_})
        button->setMinimumWidth(button->sizeHint().width() * 3 / 2);

    // The details beside the status, not under it: the window with them open still fits
    // 683 x 384 logical pixels (1366 x 768 at 200 %).
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(buildStatusArea(), 1);
    statusRow->addWidget(buildDetails(), 1);
    auto* root = tight(new QVBoxLayout(this), 6);
    root->addWidget(tabs_);
    root->addLayout(statusRow, 1);
    root->addLayout(buttons);

    fileWatch_ = named(new QTimer(this), "Timer2");
    fileWatch_->setInterval(options.fileWatchMs);
    connect(fileWatch_, &QTimer::timeout, this, &MainWindow::watchProgramFile);

    // A file dropped on a box would be typed into it as text: the window takes every drop.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->setAcceptDrops(false);

    connect(&presenter_, &WindowPresenter::lockChanged, this, &MainWindow::showLocked);
    connect(&presenter_, &WindowPresenter::statusChanged, status_, &QLabel::setText);
    connect(&presenter_, &WindowPresenter::progressChanged, this, &MainWindow::showProgress);
    connect(&presenter_, &WindowPresenter::timeChanged, time_, &QLabel::setText);
    connect(&presenter_, &WindowPresenter::driveInfoChanged, this,
            [this](const QString& driveType, const QString& bytesFree) {
                driveType_->setText(driveType);
                showMemoryLine(bytesFree);
            });
    connect(&presenter_, &WindowPresenter::appFolderChanged, this, &MainWindow::findSystemVersions);
    connect(&presenter_, &WindowPresenter::commsChanged, this, &MainWindow::showComms);
    connect(&presenter_, &WindowPresenter::recentFilesChanged, this, &MainWindow::loadRecentFiles);
    connect(&presenter_, &WindowPresenter::historyAdded, this, &MainWindow::addHistoryLine);
    connect(&presenter_, &WindowPresenter::systemCodeWritten, this, &MainWindow::showWrittenFile);
    connect(&presenter_, &WindowPresenter::programLoadPossibleChanged, this,
            &MainWindow::showLoadPossible);
    showLoadPossible();
    askToConfirmSetup();

    // The window sees every key before the focused control does.
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
    qApp->removeEventFilter(this);
}

void MainWindow::askToConfirmSetup() {
    presenter_.setConfirm([this](const QString& question) {
        QMessageBox box(QMessageBox::Question, appTitle(), question,
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName(QStringLiteral("confirmation"));
        box.setDefaultButton(QMessageBox::Yes); // Enter confirms
        box.setEscapeButton(QMessageBox::No);   // Esc declines
        auto* again = new QCheckBox(QStringLiteral("Do not ask again"));
        box.setCheckBox(again);
        const bool yes = box.exec() == QMessageBox::Yes;
        return ConfirmAnswer{yes, again->isChecked()};
    });
}

// The "&File" caption, the editable box under it and the "&?" button beside it; the verify
// box on the caption's line, right.
QComboBox* MainWindow::buildFileBox(const char* name) {
    auto* box = named(new QComboBox, name);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    // The name stands as typed: no completion, and no listed entry that differs only in
    // letter case taken for it on Enter (that lookup ignores case while a completer is set).
    box->setCompleter(nullptr);
    // Long paths lose their start, never the file name and version at their end.
    box->view()->setTextElideMode(Qt::ElideLeft);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(kFileBoxCharacters);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(box, &QComboBox::editTextChanged, box, [box](const QString& text) {
        box->setToolTip(text);
        // The end of a long name in view: file name and version.
        if (!box->lineEdit()->hasFocus())
            box->lineEdit()->setCursorPosition(static_cast<int>(text.size()));
    });
    return box;
}

QCheckBox* MainWindow::buildVerifyBox(const char* name) {
    auto* box = named(new QCheckBox(QStringLiteral("&Verify after loading")), name);
    box->setChecked(true);
    connect(box, &QCheckBox::toggled, this, [this](bool verify) {
        presenter_.setVerify(verify);
        showVerify(verify);
    });
    return box;
}

namespace {

// Caption and verify box over the file box and its "&?" button.
QGridLayout* FileRows(QWidget* frame, QComboBox* box, QPushButton* browse, QCheckBox* verify,
                      const char* captionName) {
    auto* grid = tight(new QGridLayout(frame), 0);
    auto* caption = named(new QLabel(QStringLiteral("&File")), captionName);
    caption->setBuddy(box);
    grid->addWidget(caption, 0, 0, Qt::AlignLeft);
    // Over both columns: the "?" button alone decides how wide its column is.
    grid->addWidget(verify, 0, 0, 1, 2, Qt::AlignRight);
    grid->addWidget(box, 1, 0);
    grid->addWidget(browse, 1, 1, Qt::AlignRight);
    grid->setColumnStretch(0, 1);
    browse->setFixedWidth(browse->sizeHint().height() + 4);
    return grid;
}

// The two operation buttons of a page, the same width, at its foot.
QHBoxLayout* OperationButtons(QPushButton* left, QPushButton* right) {
    auto* row = new QHBoxLayout;
    const int width = std::max(left->sizeHint().width(), right->sizeHint().width());
    for (QPushButton* button : {left, right})
        button->setMinimumWidth(width);
    row->addWidget(left);
    row->addStretch();
    row->addWidget(right);
    return row;
}

} // namespace

QWidget* MainWindow::buildProgramsPage() {
    auto* frame = named(new QWidget, "fraTabs0");
    programFile_ = buildFileBox("cboFileName");
    browseProgram_ = named(new QPushButton(QStringLiteral("&?")), "cmdBrowse");
    verifyProgram_ = buildVerifyBox("chkVerifyQuillo");
    QGridLayout* grid = FileRows(frame, programFile_, browseProgram_, verifyProgram_, "Label2");
    connect(programFile_, &QComboBox::editTextChanged, this, &MainWindow::showProgramInfo);
    connect(programFile_, &QComboBox::activated, this, &MainWindow::showProgramInfo);
    connect(browseProgram_, &QPushButton::clicked, this, &MainWindow::onBrowseProgram);

    programSize_ = named(new QLabel, "lblProgramSize");
    bytesFree_ = named(new QLabel(QStringLiteral("0 Bytes Free")), "lblBytesFree");
    // Beside the memory line when it warns instead of counting.
    memoryWarning_ = named(new QLabel, "imgMemoryWarning");
    const int iconSize = fontMetrics().height();
    memoryWarning_->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSize, iconSize));
    memoryWarning_->setAccessibleName(QStringLiteral("Warning"));
    memoryWarning_->hide();
    auto* memoryRow = new QHBoxLayout;
    memoryRow->addWidget(memoryWarning_);
    memoryRow->addWidget(bytesFree_, 1);
    grid->addWidget(programSize_, 2, 0, 1, 2);
    grid->addLayout(memoryRow, 3, 0, 1, 2);
    grid->setRowStretch(4, 1);

    clearAll_ =
        named(new QPushButton(QStringLiteral("Clear &All Quillo Programs")), "cmdClearQuillo");
    connect(clearAll_, &QPushButton::clicked, this, [this] { presenter_.clearAll(); });
    loadProgram_ = named(new QPushButton(QStringLiteral("&Load Quillo Program")), "cmdLoadQuillo");
    // No click: the load starts from the release of a mouse button or key on it (see
    // loadButtonEvent) and from the window's Alt+L, which also takes the access key.
    loadProgram_->setShortcut(QKeySequence());
    loadProgram_->installEventFilter(this);
    grid->addLayout(OperationButtons(clearAll_, loadProgram_), 5, 0, 1, 2);
    return frame;
}

QWidget* MainWindow::buildSystemCodePage() {
    auto* frame = named(new QWidget, "fraTabs4");
    systemCodeFile_ = buildFileBox("cboVersion");
    browseSystemCode_ = named(new QPushButton(QStringLiteral("&?")), "cmdBrowseSystem");
    verifySystemCode_ = buildVerifyBox("chkVerifySystem");
    QGridLayout* grid =
        FileRows(frame, systemCodeFile_, browseSystemCode_, verifySystemCode_, "Label1");
    const auto saveLastUsed = [this] {
        settings::WriteSetting(settings::kSystemCodeSection, settings::kLastUsedKey,
                               systemCodeFile_->currentText());
    };
    connect(systemCodeFile_, &QComboBox::editTextChanged, this, saveLastUsed);
    connect(systemCodeFile_, &QComboBox::activated, this, saveLastUsed);
    connect(browseSystemCode_, &QPushButton::clicked, this, &MainWindow::onBrowseSystemCode);
    grid->setRowStretch(2, 1);

    getSystemCode_ =
        named(new QPushButton(QStringLiteral("&Get Drive System Code")), "cmdGetSystem");
    connect(getSystemCode_, &QPushButton::clicked, this, [this] { presenter_.getSystemCode(); });
    loadSystemCode_ = named(new QPushButton(QStringLiteral("&Load System Code")), "cmdLoadSystem");
    connect(loadSystemCode_, &QPushButton::clicked, this,
            [this] { presenter_.sendSystemCode(systemCodeFile_->currentText()); });
    grid->addLayout(OperationButtons(getSystemCode_, loadSystemCode_), 3, 0, 1, 2);
    return frame;
}

QToolBar* MainWindow::buildToolbar(const char* name, int firstPicture, const QStringList& tags,
                                   const QString& accessibleFormat) {
    auto* bar = named(new QToolBar, name);
    bar->setIconSize(PictureSize(font()));
    auto* group = new QActionGroup(bar);
    group->setExclusive(true);
    const QColor ink = palette().color(QPalette::ButtonText);
    for (int i = 0; i < tags.size(); ++i) {
        const ButtonText& text = kButtonTexts[static_cast<std::size_t>(firstPicture + i)];
        QIcon icon;
        for (qreal ratio : {1.0, 2.0})
            icon.addPixmap(QPixmap::fromImage(DrawButtonPicture(text, ink, font(), ratio).image));
        QAction* action = bar->addAction(icon, text.text);
        QWidget* button = bar->widgetForAction(action);
        // Reachable with Tab and pressed with Space, like every other control.
        button->setFocusPolicy(Qt::TabFocus);
        // A picture says nothing to a screen reader: the button's name does.
        button->setAccessibleName(accessibleFormat.arg(tags[i]));
        action->setToolTip(accessibleFormat.arg(tags[i]));
        action->setCheckable(true);
        action->setData(tags[i]);
        action->setObjectName(bar->objectName() + tags[i]);
        group->addAction(action);
    }
    // Every button in view: a narrow window must not fold them into an overflow menu.
    bar->setMinimumWidth(bar->sizeHint().width());
    return bar;
}

QWidget* MainWindow::buildCommsPage() {
    auto* frame = named(new QWidget, "fraTabs6");

    auto* portBox = named(new QGroupBox(QStringLiteral("Comm Port")), "Frame7");
    portBar_ = buildToolbar("Toolbar1", 0, {"1", "2", "3", "4"}, QStringLiteral("Port %1"));
    // Which device the chosen port is, and the port map's editor.
    // Cut at the start when longer than its room: the device's name and its problem show.
    portDevice_ = named(new ElidedLabel(Qt::ElideLeft), "lblPortDevice");
    portDevice_->setMinimumWidth(fontMetrics().averageCharWidth() * 16);
    ports_ = named(new QPushButton(QStringLiteral("&Ports\u2026")), "cmdPorts");
    connect(ports_, &QPushButton::clicked, this, &MainWindow::onPortsClicked);
    auto* portRow = tight(new QHBoxLayout(portBox));
    portRow->addWidget(portBar_);
    portRow->addWidget(portDevice_, 1);
    portRow->addWidget(ports_);

    auto* speedBox = named(new QGroupBox(QStringLiteral("Comms Speed")), "Frame6");
    speedBar_ =
        buildToolbar("Toolbar2", 4, {"1200", "4800", "9600", "56000"}, QStringLiteral("%1 bit/s"));
    auto* speedRow = tight(new QHBoxLayout(speedBox));
    speedRow->addWidget(speedBar_);
    speedRow->addStretch();

    connect(portBar_, &QToolBar::actionTriggered, this, [this](QAction* button) {
        presenter_.selectPort(settings::RoundClampedInt16(GetVal(button->data().toString())));
        showPortDevices();
    });
    connect(speedBar_, &QToolBar::actionTriggered, this, [this](QAction* button) {
        presenter_.selectSpeed(settings::RoundClampedInt32(GetVal(button->data().toString())));
    });

    auto* addressBox = named(new QGroupBox(QStringLiteral("&Address")), "Frame2");
    address_ = named(new QLineEdit, "lblAddress");
    address_->setMaximumWidth(fontMetrics().averageCharWidth() * 8);
    addressUpDown_ = named(new UpDown(address_, 1, kMaxAddress), "spnAddress");
    addressUpDown_->setFixedWidth(address_->sizeHint().height() * 2 / 3);
    auto* addressRow = tight(new QHBoxLayout(addressBox));
    addressRow->setSpacing(0);
    addressRow->addWidget(address_);
    addressRow->addWidget(addressUpDown_);
    addressRow->addStretch();
    connect(address_, &QLineEdit::textChanged, this, &MainWindow::onAddressEdited);

    findDrive_ = named(new QPushButton(QStringLiteral("&Find Drive")), "cmdFindDrive");
    connect(findDrive_, &QPushButton::clicked, this, [this] { presenter_.findDrive(); });

    auto* logo = named(new QLabel, "imgVortan");
    logo->setPixmap(DrawLogo(kLogoSize, devicePixelRatioF() > 1 ? 2.0 : 1.0));

    auto* grid = tight(new QGridLayout(frame), 0);
    grid->addWidget(portBox, 0, 0);
    grid->addWidget(speedBox, 1, 0);
    grid->addWidget(addressBox, 0, 1);
    auto* right = new QHBoxLayout;
    right->addWidget(findDrive_);
    right->addStretch();
    right->addWidget(logo);
    grid->addLayout(right, 1, 1);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(2, 1);
    return frame;
}

QWidget* MainWindow::buildStatusArea() {
    auto* box = named(new QGroupBox(QStringLiteral("Status")), "Frame1");
    driveType_ = named(new QLabel(QStringLiteral("No Drive Connected")), "lblDriveType");
    driveType_->setAlignment(Qt::AlignCenter);
    status_ = named(new QLabel, "lblStatus");
    status_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    status_->setWordWrap(true);
    // Two lines always: the window keeps its size whatever the text.
    status_->setMinimumHeight(fontMetrics().lineSpacing() * 2);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    progress_ = named(new QProgressBar, "ProgressBar1");
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(fontMetrics().height());
    time_ = named(new QLabel, "lblTime");
    for (QWidget* widget : {static_cast<QWidget*>(progress_), static_cast<QWidget*>(time_)}) {
        QSizePolicy policy = widget->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        widget->setSizePolicy(policy);
        widget->hide();
    }
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(progress_, 1);
    progressRow->addWidget(time_);

    auto* column = tight(new QVBoxLayout(box));
    column->setSpacing(2);
    column->addWidget(driveType_);
    column->addWidget(status_);
    column->addLayout(progressRow);
    return box;
}

QWidget* MainWindow::buildDetails() {
    details_ = named(new QWidget, "Details");
    history_ = named(new QListWidget, "lstDetails");
    history_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    history_->setTextElideMode(Qt::ElideLeft);
    auto* openLog = named(new QPushButton(QStringLiteral("&Open log file")), "cmdOpenLog");
    connect(openLog, &QPushButton::clicked, this, &MainWindow::openLogFile);
    auto* openLogFolder =
        named(new QPushButton(QStringLiteral("Open log folde&r")), "cmdOpenLogFolder");
    connect(openLogFolder, &QPushButton::clicked, this, &MainWindow::openLogFolder);
    auto* copy = named(new QPushButton(QStringLiteral("Cop&y")), "cmdCopy");
    connect(copy, &QPushButton::clicked, this, &MainWindow::copyDetails);
    showInFolder_ = named(new QPushButton(QStringLiteral("Show &in folder")), "cmdShowInFolder");
    showInFolder_->setEnabled(false);
    connect(showInFolder_, &QPushButton::clicked, this, &MainWindow::showWrittenFileInFolder);
    // The buttons in a column beside the list: no taller than the status area.
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    for (QPushButton* button : {openLog, openLogFolder, copy, showInFolder_})
        column->addWidget(button);
    column->addStretch();
    auto* row = tight(new QHBoxLayout(details_), 0);
    row->addWidget(history_, 1);
    row->addLayout(column);
    details_->hide();
    connect(detailsToggle_, &QToolButton::toggled, this, [this](bool shown) {
        detailsToggle_->setArrowType(shown ? Qt::LeftArrow : Qt::RightArrow);
        details_->setVisible(shown);
        if (isMaximized() || isFullScreen())
            return;
        layout()->activate();
        if (shown) {
            history_->scrollToBottom();
            // Wider by the list, as far as the screen has room.
            widthWithoutDetails_ = width();
            resize(width() + details_->sizeHint().width(), height());
            FitOnScreen(this);
        } else {
            // Folded away, the window gives back the room the list took.
            resize(std::max(widthWithoutDetails_, minimumSizeHint().width()),
                   minimumSizeHint().height());
        }
    });
    return details_;
}

QString MainWindow::appTitle() {
    QString title = QStringLiteral("Tesmark %1.%2").arg(kMajor).arg(kMinor);
    if (kRevision < 1000)
        title += QStringLiteral(".%1").arg(kRevision);
    return title;
}

bool MainWindow::start(QString* error) {
    if (!presenter_.start(error))
        return false;
    searchFolder_ = QDir::currentPath() + QLatin1Char('/');
    setWindowTitle(appTitle());
    loadRecentFiles();
    showComms();
    showVerify(presenter_.verify());
    showPortDevices();
    findSystemVersions();
    tabs_->setCurrentIndex(0);
    enablePage(0);
    fileWatch_->start();
    if (const QScreen* screen = this->screen()) {
        adjustSize();
        move(screen->availableGeometry().center() - rect().center());
        FitOnScreen(this);
    }
    return true;
}

void MainWindow::showLocked(bool locked) {
    const auto operationButtons = [this] {
        QList<QPushButton*> buttons;
        for (QPushButton* button : findChildren<QPushButton*>())
            if (!details_->isAncestorOf(button))
                buttons << button;
        return buttons;
    };
    if (locked) {
        QWidget* focus = QApplication::focusWidget();
        focusBeforeLock_ = focus && isAncestorOf(focus) ? focus : nullptr;
        for (QPushButton* button : operationButtons())
            button->setEnabled(false);
        for (QComboBox* box : findChildren<QComboBox*>())
            box->setEnabled(false);
        tabs_->setEnabled(false);
        cancel_->setEnabled(true);
        // The control that had the focus is disabled now: Cancel, the one left, takes it.
        cancel_->setFocus();
        progress_->setValue(0);
        progress_->show();
        time_->show();
        setCursor(Qt::WaitCursor);
        cancel_->setCursor(Qt::BusyCursor);
        details_->setCursor(Qt::ArrowCursor);
        repaint();
        return;
    }
    tabs_->setEnabled(true);
    for (QPushButton* button : operationButtons())
        button->setEnabled(true);
    for (QComboBox* box : findChildren<QComboBox*>())
        box->setEnabled(true);
    showLoadPossible();
    showInFolder_->setEnabled(!writtenFile_.isEmpty());
    setWindowTitle(appTitle());
    repaint();
    cancel_->setEnabled(false);
    progress_->hide();
    time_->hide();
    unsetCursor();
    cancel_->unsetCursor();
    // Back to the control that started the operation, when it can take the focus again.
    if (focusBeforeLock_ && focusBeforeLock_->isEnabled() && focusBeforeLock_->isVisible())
        focusBeforeLock_->setFocus(Qt::OtherFocusReason);
    focusBeforeLock_ = nullptr;
}

void MainWindow::showLoadPossible() {
    loadProgram_->setEnabled(!isLocked() && presenter_.programLoadPossible());
}

void MainWindow::showMemoryLine(const QString& text) {
    bytesFree_->setText(text);
    const bool warning = presenter_.memoryWarning();
    memoryWarning_->setVisible(warning);
    bytesFree_->setAccessibleDescription(
        warning ? QStringLiteral("Warning: the drive's system code may be incomplete") : QString());
}

void MainWindow::showProgress(int progress) {
    setWindowTitle(progress != 0 ? appTitle() + QStringLiteral(" - [%1%]").arg(progress)
                                 : appTitle());
    progress_->setValue(progress);
}

void MainWindow::showComms() {
    pressToolbarButton(portBar_, QString::number(presenter_.port()));
    pressToolbarButton(speedBar_, QString::number(presenter_.speed()));
    // Shown, not sent: the link object has these comms already.
    addressBusy_ = true;
    addressUpDown_->setValue(presenter_.address());
    lastGoodAddress_ = address_->text();
    addressBusy_ = false;
    showPortDevices();
}

void MainWindow::showVerify(bool verify) {
    for (QCheckBox* box : {verifyProgram_, verifySystemCode_}) {
        const QSignalBlocker quiet(box);
        box->setChecked(verify);
    }
}

void MainWindow::addHistoryLine(const HistoryEntry& entry) {
    auto* item = new QListWidgetItem(entry.time.toString(QStringLiteral("HH:mm:ss  ")) + entry.text,
                                     history_);
    item->setToolTip(entry.text);
    history_->scrollToBottom();
}

void MainWindow::showWrittenFile(const QString& file) {
    writtenFile_ = file;
    showInFolder_->setEnabled(!isLocked());
    // The read-back's file belongs in the list it can be chosen from.
    findSystemVersions();
}

void MainWindow::pressToolbarButton(QToolBar* bar, const QString& button) {
    for (QAction* action : bar->actions()) {
        if (!action->isSeparator() && action->data().toString() == button) {
            action->setChecked(true);
            return;
        }
    }
}

void MainWindow::loadRecentFiles() {
    ShowEntries(programFile_, settings::RecentFiles());
    if (programFile_->count() > 0) {
        programFile_->setCurrentIndex(0);
        showProgramInfo();
    }
}

void MainWindow::findSystemVersions() {
    const QString lastUsed =
        settings::ReadSetting(settings::kSystemCodeSection, settings::kLastUsedKey, {});
    const VersionList list =
        frontend::FindSystemVersions(searchFolder_, presenter_.appFolder(), lastUsed);
    const QSignalBlocker quiet(systemCodeFile_);
    ShowEntries(systemCodeFile_, list.entries);
    if (list.selected >= 0)
        systemCodeFile_->setCurrentIndex(list.selected);
    systemCodeFile_->setToolTip(systemCodeFile_->currentText());
    settings::WriteSetting(settings::kSystemCodeSection, settings::kLastUsedKey,
                           systemCodeFile_->currentText());
}

void MainWindow::chooseSystemCodeFile(const QString& file) {
    QStringList entries;
    for (int i = 0; i < systemCodeFile_->count(); ++i)
        entries << systemCodeFile_->itemText(i);
    const int index = ChooseEntry(entries, file);
    if (entries.size() > systemCodeFile_->count()) {
        systemCodeFile_->insertItem(0, file);
        systemCodeFile_->setItemData(0, file, Qt::ToolTipRole);
    }
    systemCodeFile_->setCurrentIndex(index);
    settings::WriteSetting(settings::kSystemCodeSection, settings::kLastUsedKey,
                           systemCodeFile_->currentText());
}

void MainWindow::enablePage(int page) {
    for (int i = 0; i < 3; ++i)
        pageFrames_[static_cast<std::size_t>(i)]->setEnabled(i == page);
}

void MainWindow::showPortDevices() {
    // The device as the serial line library will open it, and what stands in the way.
    const auto describe = [](int port) {
        QString text = serialports::portEntry(port).device;
        if (const QString problem = serialports::deviceProblem(text); !problem.isEmpty())
            text += QStringLiteral(" - ") + problem;
        return text;
    };
    for (QAction* button : portBar_->actions())
        if (button->data().isValid())
            button->setToolTip(describe(button->data().toString().toInt()));
    portDevice_->setFullText(describe(presenter_.port()));
}

void MainWindow::onPortsClicked() {
    PortsDialog dialog(this);
    dialog.exec();
    showPortDevices();
    // The link server reads the map when it opens the port: opened again, it takes the device
    // the map names now.
    presenter_.sendComms();
}

void MainWindow::onAddressEdited() {
    if (addressBusy_)
        return;
    addressBusy_ = true;
    // The number at the start of the text, a comma not taken for a point.
    const double v = vortan::ReadNumber(address_->text().toStdString());
    address_->setText(QString::number(v, 'f', QLocale::FloatingPointShortest));
    // A fraction that rounds to 0 would address every drive on the line at once.
    const std::int32_t address = settings::RoundClampedInt32(v);
    if (v > 0 && v <= kMaxAddress && address >= 1) {
        addressUpDown_->follow(address);
        presenter_.selectAddress(settings::RoundClampedInt16(v));
        lastGoodAddress_ = address_->text();
    } else {
        QMessageBox(QMessageBox::NoIcon, appTitle(),
                    QStringLiteral("Address out of range (1..240)"), QMessageBox::Ok, this)
            .exec();
        address_->setText(lastGoodAddress_);
    }
    addressBusy_ = false;
}

void MainWindow::loadProgram(bool readNames) {
    // Alt+L and the button's own starts alike: nothing while the button says it cannot work.
    if (!presenter_.programLoadPossible())
        return;
    const QString file = programFile_->currentText();
    presenter_.loadProgram(file, readNames);
}

void MainWindow::onCancelClicked() {
    presenter_.cancel();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The close box must not end the window under a running operation; the program itself
    // and the session's end may.
    if (!closeFromProgram_ && !qApp->isSavingSession() && !presenter_.mayClose()) {
        event->ignore();
        return;
    }
    fileWatch_->stop();
    presenter_.shutDown();
    event->accept();
}

void MainWindow::showProgramInfo() {
    if (refreshing_)
        return;
    refreshing_ = true;
    programSize_->setText(presenter_.checkProgramFile(programFile_->currentText()));
    refreshing_ = false;
}

// The program file is read again when it changes on disk while its name stands in the box.
void MainWindow::watchProgramFile() {
    const QString text = programFile_->currentText();
    if (refreshing_ || text.isEmpty() || tabs_->currentIndex() != 0)
        return;
    const QDateTime modified = QFileInfo(text).lastModified();
    if (text == watchedFile_) {
        if (!modified.isValid() || modified != watchedFileTime_) {
            if (modified.isValid())
                watchedFileTime_ = modified;
            showProgramInfo();
        }
        return;
    }
    watchedFile_ = text;
    if (modified.isValid())
        watchedFileTime_ = modified;
}

// The folder of the box's file when there is one, else the start-up folder.
QString MainWindow::dialogFolder(const QString& current) const {
    const QFileInfo file(current);
    if (!current.isEmpty() && file.absoluteDir().exists())
        return file.absolutePath();
    return searchFolder_;
}

QString MainWindow::chooseFile(const QString& folder, const QString& filters) {
    QFileDialog dialog(this, {}, folder, filters);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    FitOnScreen(&dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void MainWindow::onBrowseProgram() {
    const QString chosen = chooseFile(dialogFolder(programFile_->currentText()),
                                      QStringLiteral("Quillo Programs (*.qlo);;All Files (*)"));
    if (chosen.isEmpty())
        return;
    programFile_->setEditText(chosen);
}

void MainWindow::onBrowseSystemCode() {
    const QString chosen =
        chooseFile(dialogFolder(SystemCodeFileName(systemCodeFile_->currentText())),
                   QStringLiteral("System Code (*.hex);;All Files (*)"));
    if (chosen.isEmpty())
        return;
    chooseSystemCodeFile(chosen);
}

void MainWindow::openLogFile() {
    const QString log = presenter_.logFileName();
    if (log.isEmpty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(log)))
        presenter_.reportError(QStringLiteral("Cannot open the log file ") + log);
}

void MainWindow::openLogFolder() {
    const QString log = presenter_.logFileName();
    const QString folder = log.isEmpty() ? QString() : QFileInfo(log).absolutePath();
    // The desktop opens it in a process of its own: the window does not wait for it.
    if (folder.isEmpty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        presenter_.reportError(QStringLiteral("Cannot open the log folder ") + folder);
}

void MainWindow::copyDetails() {
    QList<QListWidgetItem*> items = history_->selectedItems();
    if (items.isEmpty())
        for (int i = 0; i < history_->count(); ++i)
            items << history_->item(i);
    std::sort(items.begin(), items.end(), [this](QListWidgetItem* a, QListWidgetItem* b) {
        return history_->row(a) < history_->row(b);
    });
    QStringList lines;
    for (const QListWidgetItem* item : items)
        lines << item->text();
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

void MainWindow::showWrittenFileInFolder() {
    if (writtenFile_.isEmpty())
        return;
    // The file manager selects the file when it offers the desktop's ShowItems; otherwise the
    // folder is opened.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(writtenFile_).toString()} << QString();
    const QString folder = QFileInfo(writtenFile_).absolutePath();
    linkclient::WhenAnswered(QDBusConnection::sessionBus().asyncCall(call, kFileManagerWaitMs),
                             this, [this, folder](const QDBusPendingCall& reply) {
                                 if (!reply.isError())
                                     return;
                                 if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
                                     presenter_.reportError(
                                         QStringLiteral("Cannot open the folder ") + folder);
                             });
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!isLocked() && !DroppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QString file = DroppedFile(event->mimeData());
    // Nothing changes under a running operation.
    if (isLocked() || file.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (QFileInfo(file).suffix().compare(QLatin1String("qlo"), Qt::CaseInsensitive) == 0) {
        tabs_->setCurrentIndex(0);
        programFile_->setEditText(file);
    } else {
        tabs_->setCurrentIndex(1);
        chooseSystemCodeFile(file);
    }
}

bool MainWindow::loadButtonEvent(QEvent* event) {
    const bool ctrl = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        loadPressed_ = true;
        break;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPointF at = mouse->position();
        const bool inside = at.x() >= 0 && at.x() <= loadProgram_->width() && at.y() >= 0 &&
                            at.y() <= loadProgram_->height();
        const bool start = inside && loadPressed_;
        loadPressed_ = false;
        if (start)
            loadProgram(mouse->modifiers() & Qt::ControlModifier);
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
            loadProgram(ctrl || (key->modifiers() & Qt::ControlModifier));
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

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == loadProgram_ && loadButtonEvent(event))
        return true;
    const QEvent::Type type = event->type();
    // A key let go elsewhere (in a question its press opened, in another program) is no
    // command here later.
    if (watched == this && type == QEvent::WindowDeactivate)
        altKeys_.clear();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const int command = CommandKey(key->key(), key->nativeScanCode(), PlatformGivesXkbKeycodes());
    if (const auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() != this) {
        if (type == QEvent::KeyRelease && !key->isAutoRepeat())
            altKeys_.remove(command);
        return QWidget::eventFilter(watched, event);
    }
    // Each key event is seen once, at its first receiver: the focused control of this window.
    QWidget* focus = QApplication::focusWidget();
    if (watched != (focus ? static_cast<QObject*>(focus) : this) ||
        (focus && focus->window() != this))
        return QWidget::eventFilter(watched, event);
    const bool ctrlTab = (key->modifiers() & Qt::ControlModifier) &&
                         !(key->modifiers() & Qt::AltModifier) &&
                         (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab);
    // Alt with a letter or digit is a command (an access key or a window command), never text
    // for the box that has the focus.
    const bool altCommand = (key->modifiers() & Qt::AltModifier) && IsLetterOrDigit(command);
    // An access key (a page's letter) takes the press before it is one: its shortcut
    // override is the only sign of it the window gets. The override is left to the access key.
    if (type == QEvent::KeyPress || type == QEvent::ShortcutOverride) {
        if (altCommand && !key->isAutoRepeat())
            altKeys_.insert(command, key->modifiers());
        // The tab strip takes the focus on Ctrl+Tab, not a page.
        return type == QEvent::KeyPress && (ctrlTab || altCommand);
    }
    // A held key repeats its release too: the command acts once, at the real release.
    if (!key->isAutoRepeat()) {
        const auto pressed = altKeys_.constFind(command);
        const bool altWhenPressed = pressed != altKeys_.constEnd();
        Qt::KeyboardModifiers modifiers = key->modifiers();
        if (altWhenPressed) {
            modifiers |= pressed.value();
            altKeys_.erase(pressed);
        }
        onKeyUp(command, modifiers, altWhenPressed);
    }
    return ctrlTab;
}

void MainWindow::onKeyUp(int key, Qt::KeyboardModifiers modifiers, bool altWhenPressed) {
    if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier) &&
        (key == Qt::Key_Tab || key == Qt::Key_Backtab)) {
        tabs_->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    if (!altWhenPressed && !(modifiers & Qt::AltModifier))
        return;
    const KeyState state{tabs_->currentIndex(), isLocked(),
                         static_cast<bool>(modifiers & Qt::KeypadModifier)};
    if (const std::optional<KeyCommand> command = AltKeyCommand(key, state))
        runKeyCommand(*command, modifiers & Qt::ControlModifier);
}

void MainWindow::runKeyCommand(const KeyCommand& command, bool ctrl) {
    switch (command.action) {
    case KeyAction::EnablePage:
        enablePage(command.value);
        break;
    case KeyAction::LoadProgram:
        loadProgram(ctrl);
        break;
    case KeyAction::SelectPort:
        presenter_.selectPort(static_cast<std::int16_t>(command.value));
        pressToolbarButton(portBar_, QString::number(command.value));
        showPortDevices();
        break;
    case KeyAction::SelectSpeed:
        presenter_.selectSpeed(command.value);
        pressToolbarButton(speedBar_, QString::number(command.value));
        break;
    }
}

} // namespace frontend
