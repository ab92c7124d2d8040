// The "Ports" dialog of the comms page: the serial adapters found, and assigning one (or any
// device named) to COM 1 to 4 in the operator's port map, saying what was written where and
// what still overrides it.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTreeWidget;

namespace frontend {

class PortsDialog : public QDialog {
    Q_OBJECT

public:
    explicit PortsDialog(QWidget* parent = nullptr);

private:
    void showMap();
    void findAdapters();
    void assign();

    QLabel* map_;
    QTreeWidget* adapters_;
    QLineEdit* device_;
    QComboBox* port_;
    QPushButton* assign_;
    QLabel* report_;
    QScrollArea* scroll_;
};

} // namespace frontend
