// FitOnScreen on the offscreen platform's screen: windows larger than the screen, sticking out
// of it, with a minimum the screen cannot hold, and a dialog that has no place yet.
#include "screen_fit.h"

#include <QDialog>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QtTest>

class ScreenFitTest : public QObject {
    Q_OBJECT

    static QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

private slots:
    // Shown, so its place counts: each window ends inside the area unless its minimum is larger
    // than the area, when its top left corner stays in view.
    void shownWindows_data() {
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QSize>("minimum");
        const QRect screen = area();
        QTest::newRow("inside") << QRect(screen.topLeft() + QPoint(10, 10), QSize(200, 100))
                                << QSize(50, 50);
        QTest::newRow("past the right and bottom")
            << QRect(screen.bottomRight() - QPoint(100, 50), QSize(300, 200)) << QSize(50, 50);
        QTest::newRow("above and left")
            << QRect(screen.topLeft() - QPoint(150, 120), QSize(300, 200)) << QSize(50, 50);
        QTest::newRow("larger than the screen")
            << QRect(screen.topLeft(), screen.size() * 2) << QSize(50, 50);
        QTest::newRow("minimum larger than the screen")
            << QRect(screen.center(), QSize(100, 100)) << screen.size() + QSize(40, 30);
    }
    void shownWindows() {
        QFETCH(QRect, geometry);
        QFETCH(QSize, minimum);
        QWidget window;
        window.setMinimumSize(minimum);
        window.setGeometry(geometry);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        frontend::FitOnScreen(&window);
        const QRect placed = window.frameGeometry();
        QVERIFY(placed.width() >= minimum.width() && placed.height() >= minimum.height());
        if (minimum.width() <= area().width() && minimum.height() <= area().height()) {
            QVERIFY2(area().contains(placed), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                             .arg(placed.x())
                                                             .arg(placed.y())
                                                             .arg(placed.width())
                                                             .arg(placed.height())));
        } else {
            QCOMPARE(placed.topLeft(), area().topLeft());
        }
    }

    // Not shown yet: no larger than the area less a title bar, never below the layout's
    // minimum, and not placed, so that the toolkit puts it over its window when it is shown.
    void dialogBeforeItIsShown() {
        QWidget owner;
        QDialog dialog(&owner);
        auto* content = new QWidget;
        content->setMinimumSize(80, 60);
        (new QVBoxLayout(&dialog))->addWidget(content);
        dialog.resize(area().size() * 3);
        frontend::FitOnScreen(&dialog);
        const int title = dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight);
        QVERIFY(dialog.width() <= area().width());
        QVERIFY(dialog.height() + title <= area().height());
        QVERIFY(dialog.width() >= dialog.minimumSizeHint().width());
        QVERIFY(!dialog.testAttribute(Qt::WA_Moved));
    }
};

QTEST_MAIN(ScreenFitTest)
#include "screen_fit_test.moc"
