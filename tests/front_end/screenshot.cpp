// Takes a picture of the window as the display shows it: a virtual drive at address 10 on
// port 1, a settings store of its own with the sample program in the recent files, the sample
// system code files in the start-up folder; the window started as the program starts it and
// given time to find the drive, its details list open when asked. Usage:
// tesmark-screenshot OUTPUT.png [TAB] [SECONDS] [details]
#include "drive_sim_process.h"
#include "main_window.h"
#include "settings_store.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [TAB] [SECONDS] [details]\n", argv[0]);
        return 2;
    }
    const int tab = argc > 2 ? std::atoi(argv[2]) : 0;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 5;
    const bool details = argc > 4 && std::string_view(argv[4]) == "details";
    QTemporaryDir work;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.filePath("config")));
    qputenv("VORTANLINK_APP_FOLDER", QFile::encodeName(work.path()));
    qputenv("VORTANMB32_COM1", QFile::encodeName(work.filePath("com1")));
    testsupport::DriveSimProcess drive(
        {"--link", work.filePath("com1").toStdString(), "--address", "10"});

    QApplication app(argc, argv);
    const QString output = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    settings::AddToRecentFiles(QStringLiteral(TESMARK_SOURCE_DIR "/samples/programs/demo.qlo"));
    QDir::setCurrent(QStringLiteral(TESMARK_SAMPLES_DIR));
    frontend::MainWindow window;
    QString error;
    if (!window.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    window.show();
    window.findChild<QTabWidget*>(QStringLiteral("SSTab1"))->setCurrentIndex(tab);
    if (details)
        window.findChild<QToolButton*>(QStringLiteral("cmdDetails"))->setChecked(true);
    int status = 1;
    QTimer::singleShot(seconds * 1000, &window, [&] {
        const QPixmap picture = window.screen()->grabWindow(window.winId());
        status = picture.save(output) ? 0 : 1;
        window.close();
    });
    QApplication::exec();
    return status;
}
