#include "cli_fixture.h"

#include "link_names.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcessEnvironment>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <stdlib.h>

QStringList statusLines(const QString& out) {
    QStringList lines;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
        if (!line.endsWith('%'))
            lines << line;
    return lines;
}

std::string lastStatus(const QString& out) {
    const QStringList lines = statusLines(out);
    return lines.isEmpty() ? std::string() : lines.back().toStdString();
}

qsizetype emptyErrorLines(const QString& err) {
    const QStringList lines = err.split('\n');
    return std::count_if(lines.begin(), lines.end(),
                         [](const QString& line) { return line.trimmed() == "tesmark-cli:"; });
}

std::unique_ptr<QTemporaryDir> CliTest::dir_;

void CliTest::SetUpTestSuite() {
    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir_->isValid());
    // The settings store of the window, read by the client, is the test's own (empty unless a
    // test writes it), never the user's; the test writes it through the same variable.
    ::setenv("XDG_CONFIG_HOME", dir_->filePath("config").toLocal8Bit().constData(), 1);
}

void CliTest::startDrive(std::vector<std::string> args) {
    // The old drive removes the port link when it ends: end it before the new one makes it.
    drive_.reset();
    // The window's default address, which the client uses with an empty store.
    if (std::find(args.begin(), args.end(), "--address") == args.end())
        args.insert(args.begin(), {"--address", "10"});
    args.insert(args.begin(), {"--link", portLink().toStdString()});
    drive_ = std::make_unique<testsupport::DriveSimProcess>(args);
}

QString CliTest::cliProgram() {
    return QString(TESMARK_BIN_DIR) + "/tesmark-cli";
}

QProcessEnvironment CliTest::cliEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VORTANMB32_COM1", portLink());
    env.insert("VORTANMB32_COM2", dir_->filePath("missing-device"));
    env.insert("VORTANMB32_COM3", portLink()); // the same drive on another port number
    env.insert("VORTANLINK_APP_FOLDER", appFolder());
    env.insert("LC_ALL", "en_US");
    // The server the client starts looks for the drive every quarter second instead of every
    // two, so a command does not wait for its first poll.
    env.insert("VORTANLINK_WAITS", "poll=0.25");
    return env;
}

QProcess* CliTest::startCli(const QStringList& args, const QString& workDir,
                            const QProcessEnvironment& environment) {
    auto* p = new QProcess(&owner_);
    p->setWorkingDirectory(workDir);
    p->setProcessEnvironment(environment);
    p->start(cliProgram(), args);
    EXPECT_TRUE(p->waitForStarted(10000));
    return p;
}

CliTest::Result CliTest::finish(QProcess* p, int timeoutMs) {
    EXPECT_TRUE(p->waitForFinished(timeoutMs)) << "tesmark-cli did not end";
    return {p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1,
            QString::fromLocal8Bit(p->readAllStandardOutput()),
            QString::fromLocal8Bit(p->readAllStandardError())};
}

bool CliTest::waitForOutput(QProcess* p, const QString& text, QString& seen, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!seen.contains(text) && timer.elapsed() < timeoutMs) {
        p->waitForReadyRead(1000);
        seen += QString::fromLocal8Bit(p->readAllStandardOutput());
    }
    return seen.contains(text);
}

void CliTest::interrupt(QProcess* p) {
    ::kill(static_cast<pid_t>(p->processId()), SIGINT);
}

void CliTest::killServer() {
    const QDBusReply<uint> pid =
        QDBusConnection::sessionBus().interface()->servicePid(linknames::kService);
    ASSERT_TRUE(pid.isValid());
    ::kill(static_cast<pid_t>(pid.value()), SIGKILL);
}

void CliTest::endServer() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A server that idles out while the last one is killed can leave another owner behind for
    // a moment (a client of the test still on its way out may have started it): every owner
    // is ended, and each one past the first is named so that a run shows who it was.
    for (int owner = 0; owner < 5 && bus.interface()->isServiceRegistered(linknames::kService);
         ++owner) {
        const QDBusReply<uint> pid = bus.interface()->servicePid(linknames::kService);
        if (!pid.isValid())
            continue; // it left between the two questions
        if (owner > 0) {
            QFile cmdline(QString("/proc/%1/cmdline").arg(pid.value()));
            cmdline.open(QIODevice::ReadOnly);
            std::fprintf(stderr, "endServer: another owner of the name, pid %u: %s\n", pid.value(),
                         cmdline.readAll().replace('\0', ' ').constData());
        }
        QDBusServiceWatcher watcher(linknames::kService, bus,
                                    QDBusServiceWatcher::WatchForUnregistration);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop,
                         &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        ::kill(static_cast<pid_t>(pid.value()), SIGKILL);
        if (bus.interface()->isServiceRegistered(linknames::kService))
            loop.exec();
    }
    ASSERT_FALSE(bus.interface()->isServiceRegistered(linknames::kService));
}
