// The up-down control beside the address box: two arrow buttons that step a value between its
// limits and write it into the box, and a value that follows what the box holds.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace frontend {

class UpDown : public QWidget {
    Q_OBJECT
public:
    UpDown(QLineEdit* buddy, int minimum, int maximum, QWidget* parent = nullptr);

    int value() const { return value_; }
    // Clamps into the limits and writes the value into the box.
    void setValue(int value);
    // Takes the box's number as the value without writing the box again.
    void follow(int value);

    void stepBy(int steps) { setValue(value_ + steps); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override; // arrow keys in the box

private:
    QLineEdit* buddy_;
    QToolButton* up_;
    QToolButton* down_;
    int minimum_;
    int maximum_;
    int value_;
};

} // namespace frontend
