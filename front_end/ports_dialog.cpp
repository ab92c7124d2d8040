#include "ports_dialog.h"

#include "serial_ports.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace frontend {

namespace {

enum Column { kDevice, kDescription, kMaker, kSerialNumber, kStableName, kColumns };

} // namespace

PortsDialog::PortsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlgPorts"));
    setWindowTitle(QStringLiteral("Ports"));

    auto* mapBox = new QGroupBox(QStringLiteral("Port map"), this);
    map_ = new QLabel(mapBox);
    map_->setObjectName(QStringLiteral("lblPortMap"));
    map_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    (new QVBoxLayout(mapBox))->addWidget(map_);

    auto* adapterBox = new QGroupBox(QStringLiteral("Serial adapters found"), this);
    adapters_ = new QTreeWidget(adapterBox);
    adapters_->setObjectName(QStringLiteral("lstAdapters"));
    adapters_->setRootIsDecorated(false);
    adapters_->setColumnCount(kColumns);
    adapters_->setHeaderLabels({QStringLiteral("Device"), QStringLiteral("Description"),
                                QStringLiteral("Maker"), QStringLiteral("Serial number"),
                                QStringLiteral("Stable name")});
    adapters_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    auto* refresh = new QPushButton(QStringLiteral("&Refresh"), adapterBox);
    port_ = new QComboBox(adapterBox);
    port_->setObjectName(QStringLiteral("cboAssignPort"));
    for (int port = serialports::kFirstPort; port <= serialports::kLastPort; ++port)
        port_->addItem(QStringLiteral("COM %1").arg(port), port);
    assign_ = new QPushButton(QStringLiteral("&Assign to"), adapterBox);
    assign_->setObjectName(QStringLiteral("cmdAssign"));
    auto* row = new QHBoxLayout;
    row->addWidget(refresh);
    row->addStretch();
    row->addWidget(assign_);
    row->addWidget(port_);
    auto* adapterLayout = new QVBoxLayout(adapterBox);
    adapterLayout->addWidget(adapters_);
    adapterLayout->addLayout(row);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mapBox);
    layout->addWidget(adapterBox, 1);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    connect(refresh, &QPushButton::clicked, this, &PortsDialog::findAdapters);
    connect(assign_, &QPushButton::clicked, this, &PortsDialog::assign);
    connect(adapters_, &QTreeWidget::itemSelectionChanged, this,
            [this] { assign_->setEnabled(!adapters_->selectedItems().isEmpty()); });
    showMap();
    findAdapters();
    resize(sizeHint().expandedTo(QSize(560, 320)));
}

void PortsDialog::showMap() {
    QStringList lines;
    for (int port = serialports::kFirstPort; port <= serialports::kLastPort; ++port) {
        const serialports::PortEntry entry = serialports::portEntry(port);
        QString line = QStringLiteral("COM %1: %2").arg(port).arg(entry.device);
        if (!entry.options.isEmpty())
            line += QLatin1Char(' ') + entry.options;
        if (const QString problem = serialports::deviceProblem(entry.device); !problem.isEmpty())
            line += QStringLiteral(" - ") + problem;
        lines << line;
    }
    if (const QString problems = serialports::mapProblems(); !problems.isEmpty())
        lines << QString() << problems;
    map_->setText(lines.join(QLatin1Char('\n')));
}

void PortsDialog::findAdapters() {
    adapters_->clear();
    for (const serialports::Adapter& adapter : serialports::adapters()) {
        auto* item = new QTreeWidgetItem(adapters_);
        item->setText(kDevice, adapter.device);
        item->setText(kDescription, adapter.description);
        item->setText(kMaker, adapter.manufacturer);
        item->setText(kSerialNumber, adapter.serialNumber);
        item->setText(kStableName, adapter.byId);
    }
    if (adapters_->topLevelItemCount() > 0)
        adapters_->setCurrentItem(adapters_->topLevelItem(0));
    assign_->setEnabled(!adapters_->selectedItems().isEmpty());
}

void PortsDialog::assign() {
    const QTreeWidgetItem* item = adapters_->currentItem();
    if (item == nullptr)
        return;
    const int port = port_->currentData().toInt();
    // By its stable name when it has one, so a replug into another USB socket keeps the port;
    // the port's options (its RS-485 direction) stay as they are.
    const QString stable = item->text(kStableName);
    const QString device = stable.isEmpty() ? item->text(kDevice) : stable;
    QString report;
    if (!serialports::setPortEntry(port, device, serialports::portEntry(port).options, report))
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("COM %1 was not changed: %2").arg(port).arg(report));
    showMap();
}

} // namespace frontend
