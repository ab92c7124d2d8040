// tesmark-cli as a user runs it: a real link server on a private session bus (the test
// program runs under dbus-run-session), started by the client itself, and drive-sim on a
// real pseudo-terminal.
#pragma once

#include "drive_sim_process.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// The output's lines without the progress percentages.
QStringList statusLines(const QString& out);
// The last of them; empty when there is none.
std::string lastStatus(const QString& out);
// The lines of standard error that say nothing after the program's name.
qsizetype emptyErrorLines(const QString& err);

class CliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite() { dir_.reset(); }

    // Port 1 is a fixed symlink that each test's drive points at, so that a link
    // server left running by an earlier test still finds the drive of this one.
    static QString portLink() { return dir_->filePath("com1"); }
    // The link server's own folder (it keeps the folder it was started with for its life).
    static QString appFolder() { return dir_->path(); }

    // drive-sim on port 1 (and 3), at address 10 unless args name one.
    void startDrive(std::vector<std::string> args = {});

    static QString cliProgram();
    // What tesmark-cli runs with: the test's ports, the server's folder, the test's settings
    // store.
    static QProcessEnvironment cliEnvironment();
    QProcess* startCli(const QStringList& args, const QString& workDir = {},
                       const QProcessEnvironment& environment = cliEnvironment());

    struct Result {
        int code;
        QString out;
        QString err;
    };

    Result finish(QProcess* p, int timeoutMs = 120000);
    Result run(const QStringList& args) { return finish(startCli(args)); }

    // Waits until the process has printed `text` on its standard output; `seen` collects
    // what it printed.
    bool waitForOutput(QProcess* p, const QString& text, QString& seen, int timeoutMs = 60000);

    // Ctrl-C to the client.
    static void interrupt(QProcess* p);
    // Ends the link server as a crash would.
    static void killServer();
    // Ends the link server if one runs, and waits until its name has left the bus.
    static void endServer();

    static std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<testsupport::DriveSimProcess> drive_;
    QObject owner_;
};
