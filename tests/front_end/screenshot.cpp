// Takes a picture of the window as the display shows it: the window is started as the
// program starts it, given time to find the drive, and its screen area saved.
// Usage: tesmark-screenshot OUTPUT.png [TAB] [SECONDS]
#include "frm_tesmark.h"

#include <QApplication>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [TAB] [SECONDS]\n", argv[0]);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const int tab = argc > 2 ? std::atoi(argv[2]) : 0;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 5;
    frontend::frmTesmark window;
    QString error;
    if (!window.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    window.show();
    window.findChild<QTabWidget*>(QStringLiteral("SSTab1"))->setCurrentIndex(tab);
    int status = 1;
    QTimer::singleShot(seconds * 1000, &window, [&] {
        const QPixmap picture = window.screen()->grabWindow(window.winId());
        status = picture.save(output) ? 0 : 1;
        window.close();
    });
    QApplication::exec();
    return status;
}
