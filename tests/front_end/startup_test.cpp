// Tesmark where the link server cannot be reached: ctest runs this once without a session bus
// and once on a bus where this program's folder holds no server to start. Either way the
// operator reads the reason in a message box and the program ends with a failure status,
// without showing the window.
#include "main_window.h"
#include "run_tesmark.h"

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void failureIsShownAndEndsTheProgram() {
        QString text;
        bool windowShown = false;
        QTimer closer;
        closer.setInterval(50);
        connect(&closer, &QTimer::timeout, this, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                windowShown = windowShown ||
                              (qobject_cast<frontend::MainWindow*>(widget) && widget->isVisible());
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                box->accept();
            }
        });
        closer.start();
        const int status = frontend::RunTesmark();
        QCOMPARE(status, 1);
        QVERIFY2(text.startsWith(QLatin1String("The link server cannot be reached: ")),
                 qPrintable(text));
        const QString reason = qEnvironmentVariable("TESMARK_EXPECTED_REASON");
        QVERIFY(!reason.isEmpty());
        QVERIFY2(text.contains(reason), qPrintable(text));
        QVERIFY(!windowShown);
    }
};

int main(int argc, char* argv[]) {
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    QApplication app(argc, argv);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "startup_test.moc"
