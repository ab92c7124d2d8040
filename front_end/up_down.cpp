/*
 * Steps an integer between two limits by button or by the Up and Down keys of a line edit. Both
 * routes end in setValue, which rewrites the text. Typed text is never read here: it counts only
 * once follow is given its number.
 */
#include "up_down.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>

namespace frontend {

// The buddy must not be null, nor the minimum above the maximum. The box stays unwritten until the
// first setValue.
UpDown::UpDown(QLineEdit* buddy, int minimum, int maximum, QWidget* parent)
    : QWidget(parent), buddy_(buddy), up_(new QToolButton(this)), down_(new QToolButton(this)),
      minimum_(minimum), maximum_(maximum), value_(minimum) {
    for (QToolButton* button : {up_, down_}) {
        button->setAutoRepeat(true);
        // The box keeps the focus; its arrow keys step the value.
        button->setFocusPolicy(Qt::NoFocus);
    }
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    connect(up_, &QToolButton::clicked, this, [this] { stepBy(1); });
    connect(down_, &QToolButton::clicked, this, [this] { stepBy(-1); });
    buddy_->installEventFilter(this);
}

void UpDown::setValue(int value) {
    value_ = std::clamp(value, minimum_, maximum_);
    buddy_->setText(QString::number(value_));
}

void UpDown::follow(int value) {
    // With a minimum of 1, following 0 holds 1 while the box keeps its text; the next step up
    // writes 2.
    value_ = std::clamp(value, minimum_, maximum_);
}

void UpDown::resizeEvent(QResizeEvent*) {
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    // Takes the odd pixel: height 21 splits into 10 and 11.
    down_->setGeometry(0, half, width(), height() - half);
}

bool UpDown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buddy_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            stepBy(key == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace frontend
