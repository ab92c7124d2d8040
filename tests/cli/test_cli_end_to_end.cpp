// tesmark-cli's drive commands end to end (fixture in cli_fixture.h).
#include "cli_fixture.h"
#include "gtest_exit.h"
#include "link_names.h"
#include "settings_keys.h"
#include "settings_store.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <filesystem>
#include <fstream>

namespace {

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

// A map the library does not read is said with the failure, not left for the operator to guess
// from "No drive detected".
TEST_F(CliTest, NoDriveSaysTheMapFileWasNotReadAndWhy) {
    startDrive();
    drive_->command("silent on");
    const QString map = dir_->filePath("config/vortanmb32/ports.conf");
    std::filesystem::create_directories(std::filesystem::path(map.toStdString()).parent_path());
    const auto removeMap = qScopeGuard([&] { std::filesystem::remove(map.toStdString()); });
    std::ofstream(map.toStdString()) << std::string(40 * 1024, '#') << "\n";
    const Result r = run({"info"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(
        r.out.contains("No drive detected\nPort map - " + map + ": longer than 32 KiB, not read\n"))
        << r.out.toStdString();
}

TEST_F(CliTest, APortThatCannotOpenSaysWhy) {
    const Result r = run({"--port", "2", "info"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.contains("missing-device")) << r.out.toStdString() << r.err.toStdString();
}

// A name that is not UTF-8 cannot cross the bus as text: the client says so, the bytes
// escaped, where it used to say "no such file" of a file that is there.
TEST_F(CliTest, FileNamesThatAreNotUtf8AreRefusedPlainly) {
    const QTemporaryDir work;
    const QString dir = QFileInfo(work.path()).canonicalFilePath();
    const std::string raw = dir.toStdString();
    std::filesystem::create_directory(raw + "/caf\xE9");
    for (const char* name : {"/bad\xFF.hex", "/caf\xE9/prog.qlo", "/caf\xE9/code.hex"})
        std::ofstream(raw + name) << "x";
    struct Case {
        QString workDir; // octal escapes, as printf reads them
        QString command;
        QString file;
        QString shown;
    };
    const Case cases[] = {
        {dir, "send-system-code", dir + "/bad\\377.hex", dir + "/bad\\xff.hex"},
        {dir, "send-program", "caf\\351/prog.qlo", dir + "/caf\\xe9/prog.qlo"},
        // A plain name in a folder whose name is not UTF-8.
        {dir + "/caf\\351", "send-system-code", "code.hex", dir + "/caf\\xe9/code.hex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        // Through a shell: Qt hands a program only text, which these bytes are not.
        auto* p = new QProcess(&owner_);
        p->setProcessEnvironment(cliEnvironment());
        p->start("/bin/sh", {"-c", R"sh(cd "$(printf "$1")" && exec "$2" "$3" "$(printf "$4")")sh",
                             "sh", c.workDir, cliProgram(), c.command, c.file});
        const Result r = finish(p);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err.toStdString(),
                  ("tesmark-cli: file names must be valid UTF-8: " + c.shown + "\n").toStdString());
    }
    std::filesystem::remove_all(raw); // names Qt could not remove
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
    interrupt(p);
    const Result r = finish(p);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
}

TEST_F(CliTest, WatchEndsWhenTheServerGoesAway) {
    startDrive();
    QProcess* p = startCli({"watch"});
    QString seen;
    ASSERT_TRUE(waitForOutput(p, "Halvec Prime", seen)) << seen.toStdString();
    killServer();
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
    interrupt(p);
    const Result r = finish(p);
    EXPECT_EQ(r.code, 130);
}

// A bench set up in the window needs no options; options still win.
TEST_F(CliTest, TheWindowsCommsChoicesAreTheDefaults) {
    startDrive({"--address", "6", "--baud", "56000"});
    settings::Store window(settings::kWindowApplication);
    const auto removeStore = qScopeGuard([&] { QFile::remove(window.fileName()); });
    ASSERT_TRUE(window.WriteSetting("Comms", "Port", "3"));
    ASSERT_TRUE(window.WriteSetting("Comms", "Baud Rate", "56000"));
    ASSERT_TRUE(window.WriteSetting("Comms", "Address", "6,5")); // read as 6.5, rounded to 6

    const Result r = run({"info"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Connected to COM 3 - 56000,e,8,1")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Halvec Prime")) << r.out.toStdString();

    const Result port = run({"--port", "2", "info"});
    EXPECT_EQ(port.code, 1);
    EXPECT_TRUE(port.out.contains("missing-device")) << port.out.toStdString();
    const Result address = run({"--address", "7", "info"});
    EXPECT_EQ(address.code, 1);
    EXPECT_TRUE(address.out.contains("Connected to COM 3 - 56000,e,8,1"))
        << address.out.toStdString();
    EXPECT_TRUE(address.out.contains("No drive detected")) << address.out.toStdString();
}

// The client gives up on its own when no poll has told anything within --wait: a server of its
// own whose first poll comes long after that.
TEST_F(CliTest, InfoWaitsNoLongerThanItWasTold) {
    startDrive();
    endServer();
    QProcessEnvironment slowPolls = cliEnvironment();
    slowPolls.insert("VORTANLINK_WAITS", "poll=600");
    const Result r = finish(startCli({"--wait", "1", "info"}, {}, slowPolls));
    endServer(); // the next test starts one with the usual polls
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.contains("No drive answered within 1 s")) << r.out.toStdString();
}

// The drive is found off the chosen comms (at 1200 bit/s, where it has time to answer on a busy
// machine), and what was found becomes the window's choice: the next command needs no options.
TEST_F(CliTest, ScanFindsTheDriveAndKeepsItsComms) {
    startDrive({"--address", "2", "--baud", "1200"});
    settings::Store window(settings::kWindowApplication);
    const auto removeStore = qScopeGuard([&] { QFile::remove(window.fileName()); });

    const Result r = run({"--speed", "1200", "--address", "5", "scan"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Drive found at address 2, 1200 bit/s - Halvec Prime 12.5A 400V, "
                               "S/W Ver 2.1, H/W Ver 1.0\n"))
        << r.out.toStdString();
    EXPECT_EQ(window.ReadSetting("Comms", "Port", {}), "1");
    EXPECT_EQ(window.ReadSetting("Comms", "Baud Rate", {}), "1200");
    EXPECT_EQ(window.ReadSetting("Comms", "Address", {}), "2");

    const Result info = run({"info"});
    EXPECT_EQ(info.code, 0) << info.err.toStdString();
    EXPECT_TRUE(info.out.contains("Connected to COM 1 - 1200,e,8,1")) << info.out.toStdString();
}

// The server that the client starts outlives it and must not hold the client's output: the
// reader of a pipe would wait for the server's end.
TEST_F(CliTest, ThePipeEndsWithTheClientNotWithTheServerItStarted) {
    endServer();
    startDrive();
    QProcess shell;
    QProcessEnvironment env = cliEnvironment();
    env.insert("VORTANLINK_IDLE_EXIT_MS", "600000");
    shell.setProcessEnvironment(env);
    shell.start("sh", {"-c", "\"$0\" info | cat", QString(TESMARK_BIN_DIR) + "/tesmark-cli"});
    ASSERT_TRUE(shell.waitForStarted(10000));
    const Result r = finish(&shell);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Halvec Prime")) << r.out.toStdString();
    EXPECT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(linknames::kService))
        << "the server ended with the client";
    endServer();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return testsupport::runAllTests();
}
