// tesmark-cli as a user runs it: a real link server on a private session bus (the test
// runs under dbus-run-session), started by the client itself, and drive-sim on a real
// pseudo-terminal.
#include "drive_sim_process.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

namespace {

class CliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir_->isValid());
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // Port 1 is a fixed symlink that each test's drive points at, so that a link
    // server left running by an earlier test still finds the drive of this one.
    static QString portLink() { return dir_->filePath("com1"); }

    void startDrive(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--link", portLink().toStdString()});
        drive_ = std::make_unique<testsupport::DriveSimProcess>(args);
    }

    QProcess* startCli(const QStringList& args) {
        auto* p = new QProcess(&owner_);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VORTANMB32_COM1", portLink());
        env.insert("VORTANMB32_COM2", dir_->filePath("missing-device"));
        env.insert("VORTANLINK_APP_FOLDER", dir_->path());
        env.insert("LC_ALL", "en_US");
        p->setProcessEnvironment(env);
        p->start(QString(TESMARK_BIN_DIR) + "/tesmark-cli", args);
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    struct Result {
        int code;
        QString out;
        QString err;
    };

    Result finish(QProcess* p, int timeoutMs = 60000) {
        EXPECT_TRUE(p->waitForFinished(timeoutMs)) << "tesmark-cli did not end";
        return {p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1,
                QString::fromLocal8Bit(p->readAllStandardOutput()),
                QString::fromLocal8Bit(p->readAllStandardError())};
    }

    Result run(const QStringList& args) { return finish(startCli(args)); }

    // Waits until the process has printed `text` on its standard output.
    bool waitForOutput(QProcess* p, const QString& text, QString& seen, int timeoutMs = 30000) {
        QElapsedTimer timer;
        timer.start();
        while (!seen.contains(text) && timer.elapsed() < timeoutMs) {
            p->waitForReadyRead(1000);
            seen += QString::fromLocal8Bit(p->readAllStandardOutput());
        }
        return seen.contains(text);
    }

    static std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<testsupport::DriveSimProcess> drive_;
    QObject owner_;
};

std::unique_ptr<QTemporaryDir> CliTest::dir_;

TEST_F(CliTest, InfoPrintsTheDrive) {
    startDrive();
    const Result r = run({"info"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Connected to COM 1 - 9600,e,8,1")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Halvec Prime 12.5A 400V, S/W Ver 2.1, H/W Ver 1.0\n"))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("12,288 bytes free (2,048 bytes RAM) - 3 programs loaded\n"))
        << r.out.toStdString();
}

TEST_F(CliTest, InfoAtAnotherAddressAndType) {
    startDrive({"--address", "7", "--identity", "0x0105"});
    const Result r = run({"--address", "7", "info"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Halvec X2\n")) << r.out.toStdString();
}

TEST_F(CliTest, NoDriveAnsweringIsAFailure) {
    startDrive();
    drive_->command("silent on");
    const Result r = run({"info"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.contains("No drive detected")) << r.out.toStdString();
}

TEST_F(CliTest, APortThatCannotOpenSaysWhy) {
    const Result r = run({"--port", "2", "info"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.contains("missing-device")) << r.out.toStdString() << r.err.toStdString();
}

TEST_F(CliTest, MalformedOptionsGiveUsageAndCode2) {
    for (const QStringList& args :
         {QStringList{"--port", "x", "info"}, QStringList{"--address", "241", "info"},
          QStringList{"frobnicate"}, QStringList{}}) {
        const Result r = run(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("usage: tesmark-cli")) << r.err.toStdString();
    }
    const Result help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains("Exit codes"));
}

TEST_F(CliTest, WatchPrintsPollsUntilCtrlC) {
    startDrive();
    QProcess* p = startCli({"watch"});
    QString seen;
    ASSERT_TRUE(waitForOutput(p, "Halvec Prime", seen)) << seen.toStdString();
    ::kill(static_cast<pid_t>(p->processId()), SIGINT);
    const Result r = finish(p);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
}

TEST_F(CliTest, WatchEndsWhenTheServerGoesAway) {
    startDrive();
    QProcess* p = startCli({"watch"});
    QString seen;
    ASSERT_TRUE(waitForOutput(p, "Halvec Prime", seen)) << seen.toStdString();
    const QDBusReply<uint> pid =
        QDBusConnection::sessionBus().interface()->servicePid("com.vortan.VortanLink");
    ASSERT_TRUE(pid.isValid());
    ::kill(static_cast<pid_t>(pid.value()), SIGKILL);
    const Result r = finish(p);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("went away")) << r.err.toStdString();
}

TEST_F(CliTest, CtrlCWhileWaitingForADrive) {
    startDrive();
    drive_->command("silent on");
    QProcess* p = startCli({"--wait", "600", "info"});
    QString seen;
    ASSERT_TRUE(waitForOutput(p, "Connected to COM 1", seen)) << seen.toStdString();
    ::kill(static_cast<pid_t>(p->processId()), SIGINT);
    const Result r = finish(p);
    EXPECT_EQ(r.code, 130);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
