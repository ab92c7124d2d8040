#include "screen_fit.h"

#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace frontend {

namespace {

// Where a range of length size starts inside [first, first + room): as close to start as fits,
// the start kept in view when it cannot fit.
int Inside(int start, int size, int first, int room) {
    return std::max(first, std::min(start, first + room - size));
}

} // namespace

void FitOnScreen(QWidget* window) {
    const QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : window;
    const QScreen* screen = owner->screen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    QSize frame = window->frameGeometry().size() - window->size();
    if (!window->isVisible())
        frame = frame.expandedTo(QSize(0, window->style()->pixelMetric(QStyle::PM_TitleBarHeight)));
    const QSize room = area.size() - frame;
    window->resize(window->size().boundedTo(room).expandedTo(window->minimumSizeHint()));
    const QRect placed = window->frameGeometry();
    const QPoint inside(Inside(placed.x(), placed.width(), area.x(), area.width()),
                        Inside(placed.y(), placed.height(), area.y(), area.height()));
    // A window not placed yet is left to the toolkit, which puts a dialog over its window and
    // inside the screen when it is shown.
    const bool placedAlready = window->isVisible() || window->testAttribute(Qt::WA_Moved);
    if (placedAlready && inside != placed.topLeft())
        window->move(inside);
}

} // namespace frontend
