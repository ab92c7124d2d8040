// Takes a picture of the window as the display shows it: a virtual drive at address 10 on
// port 1, a settings store of its own with the sample program in the recent files, the sample
// system code files in the start-up folder; the window started as the program starts it and
// given time to find the drive, its details list open when asked; or, with cut-short, the
// warning of a drive whose download was cut short (a download started and its link server
// killed). Usage: tesmark-screenshot OUTPUT.png [TAB] [SECONDS] [details|cut-short]
#include "drive_sim_process.h"
#include "link_names.h"
#include "main_window.h"
#include "settings_store.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [TAB] [SECONDS] [details|cut-short]\n", argv[0]);
        return 2;
    }
    const int tab = argc > 2 ? std::atoi(argv[2]) : 0;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 5;
    const bool details = argc > 4 && std::string_view(argv[4]) == "details";
    const bool cutShort = argc > 4 && std::string_view(argv[4]) == "cut-short";
    QTemporaryDir work;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.filePath("config")));
    qputenv("VORTANLINK_APP_FOLDER", QFile::encodeName(work.path()));
    qputenv("VORTANMB32_COM1", QFile::encodeName(work.filePath("com1")));
    const std::vector<std::string> driveArguments{"--link", work.filePath("com1").toStdString(),
                                                  "--address", "10"};
    auto drive = std::make_unique<testsupport::DriveSimProcess>(driveArguments);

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
    const auto shoot = [&] {
        const QPixmap picture = window.screen()->grabWindow(window.winId());
        status = picture.save(output) ? 0 : 1;
        window.close();
    };
    frontend::WindowPresenter& presenter = window.presenter();
    if (cutShort) {
        // A download cut short for real: the link server killed once the erase has begun, the
        // drive switched off and on; the next server finds the record and warns.
        presenter.setConfirm([](const QString&) { return frontend::ConfirmAnswer{true, false}; });
        bool sent = false;
        QObject::connect(&presenter, &frontend::WindowPresenter::driveIdChanged, &window, [&] {
            if (!sent && presenter.driveAnswering() && !presenter.memoryWarning())
                sent =
                    presenter.sendSystemCode(QStringLiteral(TESMARK_SAMPLES_DIR "/7710QF21.HEX"));
        });
        QObject::connect(&presenter, &frontend::WindowPresenter::statusChanged, &window,
                         [&](const QString& text) {
                             // Past the erase: the file's own records go out.
                             if (!text.startsWith(QLatin1String("Sending ")) ||
                                 text == QLatin1String("Sending system code"))
                                 return;
                             const uint pid = QDBusConnection::sessionBus().interface()->servicePid(
                                 linknames::kService);
                             if (pid > 0)
                                 ::kill(static_cast<pid_t>(pid), SIGKILL);
                             drive.reset();
                             drive = std::make_unique<testsupport::DriveSimProcess>(driveArguments);
                         });
        QObject::connect(&presenter, &frontend::WindowPresenter::driveInfoChanged, &window, [&] {
            if (presenter.memoryWarning())
                QTimer::singleShot(seconds * 1000, &window, shoot);
        });
        // Never a picture of something else.
        QTimer::singleShot(120000, &window, [&] { window.close(); });
    } else {
        QTimer::singleShot(seconds * 1000, &window, shoot);
    }
    QApplication::exec();
    return status;
}
