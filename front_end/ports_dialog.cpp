/*
 * Lays out the port map above the list of adapters and writes the operator's choice of device for
 * a port through the serialports functions. Picking an adapter only fills the device field; the
 * assignment reads that field and the port box, so a typed name and a picked one take the same
 * way. After each attempt the map is read anew and shows what holds now, not what was asked for.
 * The signals are connected before the list is first filled, because the fill selects an adapter
 * and that selection has to reach the field.
 */
#include "ports_dialog.h"

#include "screen_fit.h"
#include "serial_ports.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace frontend {

namespace {

// The column numbers of the adapter list, in the order of its header labels; kColumns comes last
// and is their count.
enum Column { kDevice, kDescription, kMaker, kSerialNumber, kStableName, kColumns };

// A label whose text the operator may select and copy, wrapped to the dialog's width.
QLabel* TextLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The order matters: widgets, then connections, then the first fill, and the size last, since the
// size hint depends on the text filled in.
PortsDialog::PortsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlgPorts"));
    setWindowTitle(QStringLiteral("Ports"));

    // Everything but Close scrolls: on a small screen the dialog is no taller than the screen
    // and Close stays in view.
    auto* content = new QWidget;
    auto* mapBox = new QGroupBox(QStringLiteral("Port map"), content);
    map_ = TextLabel("lblPortMap", mapBox);
    (new QVBoxLayout(mapBox))->addWidget(map_);

    auto* adapterBox = new QGroupBox(QStringLiteral("Serial adapters found"), content);
    adapters_ = new QTreeWidget(adapterBox);
    adapters_->setObjectName(QStringLiteral("lstAdapters"));
    adapters_->setRootIsDecorated(false);
    adapters_->setColumnCount(kColumns);
    adapters_->setHeaderLabels({QStringLiteral("Device"), QStringLiteral("Description"),
                                QStringLiteral("Maker"), QStringLiteral("Serial number"),
                                QStringLiteral("Stable name")});
    adapters_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    auto* refresh = new QPushButton(QStringLiteral("&Refresh"), adapterBox);
    // The chosen adapter by its stable name, or any device the operator names.
    auto* deviceCaption = new QLabel(QStringLiteral("&Device"), adapterBox);
    device_ = new QLineEdit(adapterBox);
    device_->setObjectName(QStringLiteral("txtDevice"));
    deviceCaption->setBuddy(device_);
    port_ = new QComboBox(adapterBox);
    port_->setObjectName(QStringLiteral("cboAssignPort"));
    // The port number travels as the item's data, and assign() reads that instead of taking the
    // label apart.
    for (int port = serialports::kFirstPort; port <= serialports::kLastPort; ++port)
        port_->addItem(QStringLiteral("COM %1").arg(port), port);
    assign_ = new QPushButton(QStringLiteral("&Assign to"), adapterBox);
    assign_->setObjectName(QStringLiteral("cmdAssign"));
    auto* deviceRow = new QHBoxLayout;
    deviceRow->addWidget(deviceCaption);
    deviceRow->addWidget(device_, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(refresh);
    row->addStretch();
    row->addWidget(assign_);
    row->addWidget(port_);
    report_ = TextLabel("lblAssignReport", adapterBox);
    // Takes no room until the first assignment has something to say.
    report_->hide();
    auto* adapterLayout = new QVBoxLayout(adapterBox);
    adapterLayout->addWidget(adapters_, 1);
    adapterLayout->addLayout(deviceRow);
    adapterLayout->addLayout(row);
    adapterLayout->addWidget(report_);

    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(mapBox);
    contentLayout->addWidget(adapterBox, 1);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("scrPorts"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // Lets the content widen and grow with the dialog; without it the content would keep its own
    // size inside the scroll area.
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(content);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll_, 1);
    layout->addWidget(buttons);

    // Close has the reject role, so the box emits rejected for it; here that ends the dialog as
    // accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    connect(refresh, &QPushButton::clicked, this, &PortsDialog::findAdapters);
    connect(assign_, &QPushButton::clicked, this, &PortsDialog::assign);
    connect(adapters_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // Without a current adapter there is nothing to copy, and the field keeps its text.
        if (item == nullptr)
            return;
        // By its stable name when it has one, so a replug into another USB socket keeps the
        // port.
        const QString stable = item->text(kStableName);
        device_->setText(stable.isEmpty() ? item->text(kDevice) : stable);
    });
    connect(device_, &QLineEdit::textChanged, this,
            [this](const QString& text) { assign_->setEnabled(!text.trimmed().isEmpty()); });
    showMap();
    findAdapters();
    // textChanged fires only when the text changes. With no adapter found the field is still empty
    // and has sent nothing, so the button's first state is set here.
    assign_->setEnabled(!device_->text().trimmed().isEmpty());
    // Room for the map's lines and the adapters' columns, as far as the screen has it.
    const QFontMetrics metrics = fontMetrics();
    resize(
        sizeHint().expandedTo(QSize(metrics.averageCharWidth() * 80, metrics.lineSpacing() * 24)));
    // Must follow the resize, whose result it cuts down to the screen.
    FitOnScreen(this);
}

// Builds one line for each port from its entry as it stands now: the device, its options, the
// environment variable when one is set, and what is wrong with the device. Parts that are empty
// are left out, so a plain entry reads "COM 2: " and the device.
void PortsDialog::showMap() {
    QStringList lines;
    for (int port = serialports::kFirstPort; port <= serialports::kLastPort; ++port) {
        const serialports::PortEntry entry = serialports::portEntry(port);
        QString line = QStringLiteral("COM %1: %2").arg(port).arg(entry.device);
        if (!entry.options.isEmpty())
            line += QLatin1Char(' ') + entry.options;
        if (!serialports::environmentDevice(port).isEmpty())
            line += QStringLiteral(" (from %1)").arg(serialports::environmentName(port));
        if (const QString problem = serialports::deviceProblem(entry.device); !problem.isEmpty())
            line += QStringLiteral(" - ") + problem;
        lines << line;
    }
    // Problems of the map as a whole follow the ports' lines, set apart by an empty line.
    if (const QString problems = serialports::mapProblems(); !problems.isEmpty())
        lines << QString() << problems;
    map_->setText(lines.join(QLatin1Char('\n')));
}

// Runs once at the start and again on Refresh. Making the first adapter current copies its name
// into the device field, so a Refresh that finds an adapter also replaces a name typed there.
void PortsDialog::findAdapters() {
    adapters_->clear();
    for (const serialports::Adapter& adapter : serialports::adapters()) {
        // Created with the list as its parent, the item is appended to it and owned by it.
        auto* item = new QTreeWidgetItem(adapters_);
        item->setText(kDevice, adapter.device);
        item->setText(kDescription, adapter.description);
        item->setText(kMaker, adapter.manufacturer);
        item->setText(kSerialNumber, adapter.serialNumber);
        item->setText(kStableName, adapter.byId);
    }
    if (adapters_->topLevelItemCount() > 0)
        adapters_->setCurrentItem(adapters_->topLevelItem(0));
}

// Uses report both ways: after a successful write it holds where the line went, after a failed one
// the reason.
void PortsDialog::assign() {
    const int port = port_->currentData().toInt();
    // Trimmed as in the check that enables the button, so a field of blanks does not get here by a
    // click.
    const QString device = serialports::stableName(device_->text().trimmed());
    // The port's options (its RS-485 direction) stay as they are.
    const QString options = serialports::portEntry(port).options;
    QString report;
    QStringList lines;
    if (serialports::setPortEntry(port, device, options, report)) {
        lines << QStringLiteral("%1 written to %2")
                     .arg(serialports::mapLine(port, device, options), report);
        // The environment comes first: the map line holds only once it is unset.
        const QString leadsTo = serialports::portEntry(port).device;
        // Both conditions are needed: a variable that leads to the very device just written
        // overrides nothing worth a warning.
        if (const QString set = serialports::environmentDevice(port);
            !set.isEmpty() && leadsTo != device)
            lines << QStringLiteral("Warning: %1 is set in the environment, so COM %2 keeps "
                                    "leading to %3 until it is unset")
                         .arg(serialports::environmentName(port))
                         .arg(port)
                         .arg(leadsTo);
    } else {
        lines << QStringLiteral("COM %1 was not changed: %2").arg(port).arg(report);
    }
    report_->setText(lines.join(QLatin1Char('\n')));
    // Showing the label or changing its text alters the layout, which settles once control is back
    // in the event loop; the scrolling below therefore waits for a zero timer.
    report_->show();
    // Done after a failure too, so the map shows the entry as it still is.
    showMap();
    // The report in view, however small the screen.
    QTimer::singleShot(0, this, [this] { scroll_->ensureWidgetVisible(report_); });
}

} // namespace frontend
