// tesmark-cli's program commands end to end: the sample program of the source tree loaded into
// drive-sim with its demo name list through the real link server, refusals that leave the drive
// untouched, --purge reaching the server, Ctrl-C as a cancel, and program-info on the sample.
#include "cli_fixture.h"
#include "gtest_exit.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>

namespace {

const QString kSample = TESMARK_SOURCE_DIR "/samples/programs/demo.qlo";
const std::string kNames = TESMARK_SOURCE_DIR "/drive_sim/names/demo-names.txt";
constexpr char kFetching[] = "Getting system names from drive";

class ProgramCliTest : public CliTest {
protected:
    void SetUp() override { ASSERT_TRUE(work_.isValid()); }

    void startNamedDrive(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--names", kNames});
        startDrive(extra);
    }

    QString write(const QString& name, const QByteArray& text) {
        const QString path = work_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        return path;
    }

    // 8 KiB of FLASH: at 9600 bit/s with line time, many seconds of sending.
    QString writeBigProgram() {
        QByteArray text = "SECTION big SIZE 8192 CODE\n";
        for (int i = 0; i < 4096; ++i)
            text += "WORD 4660\n";
        return write("big.qlo", text + "ENDSECTION\n");
    }

    void expectUntouched() {
        EXPECT_EQ(drive_->stat("MEMWRITES"), "0");
        EXPECT_EQ(drive_->command("registrations"), std::vector<std::string>{"REGISTRATIONS"});
    }

    // The client with a session bus address that leads nowhere.
    Result runWithoutBus(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + work_.filePath("no-bus"));
        p.setProcessEnvironment(env);
        p.start(QString(TESMARK_BIN_DIR) + "/tesmark-cli", args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromLocal8Bit(p.readAllStandardOutput()),
                QString::fromLocal8Bit(p.readAllStandardError())};
    }

    QTemporaryDir work_;
};

TEST_F(ProgramCliTest, TheSampleLoadsAndIsRegistered) {
    startNamedDrive();
    const Result r = run({"send-program", kSample});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(statusLines(r.out).contains("Loading " + kSample)) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("\n100%\n")) << r.out.toStdString();
    // Verified, as the CLI does unless told not to.
    EXPECT_EQ(lastStatus(r.out), (kSample + " loaded and verified").toStdString());
    // boot, the START section, takes the first free FLASH address (0x1000) and registers it;
    // main follows at 0x100E, the RAM after the program's RAM starts at 0x8040.
    EXPECT_EQ(drive_->command("registrations"),
              std::vector<std::string>{"REGISTRATIONS 0x00001000"});
    EXPECT_EQ(drive_->command("mem 0x1000 14").at(0),
              "MEM 0E 10 12 10 40 80 00 00 01 00 01 00 01 00");
}

TEST_F(ProgramCliTest, ARefusedProgramExits1AndLeavesTheDriveUntouched) {
    struct Case {
        const char* what;
        QByteArray text;
        std::string status;
    };
    const Case cases[] = {
        {"unknown variable", "SECTION main SIZE 2 CODE\nVARID system.NoSuchVar\nENDSECTION\n",
         "Error Loading Program - Variable not found - system.NoSuchVar"},
        {"unknown block", "SECTION main SIZE 4 CODE\nFUNCID NoSuchBlock\nENDSECTION\n",
         "Error Loading Program - Block not found - NoSuchBlock"},
        {"no section header", "BYTE 1\n",
         "Error Loading Program - Invalid QLO file - not a program file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startNamedDrive();
        const Result r = run({"send-program", write("bad.qlo", c.text)});
        EXPECT_EQ(r.code, 1) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(lastStatus(r.out), c.status) << r.out.toStdString();
        expectUntouched();
    }
}

TEST_F(ProgramCliTest, AMissingFileIsRefusedBeforeTheLinkIsAsked) {
    const Result r = run({"send-program", work_.filePath("missing.qlo")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("missing.qlo: no such file")) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("Loading")) << r.out.toStdString();
}

TEST_F(ProgramCliTest, PurgeFetchesTheNamesAgainDespiteTheCache) {
    startNamedDrive();
    ASSERT_EQ(run({"send-program", kSample}).code, 0); // leaves the name cache behind
    struct Case {
        QStringList args;
        bool fetches;
    };
    const Case cases[] = {{{"send-program", kSample}, false},
                          {{"send-program", kSample, "--purge"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result r = run(c.args);
        EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(statusLines(r.out).contains(kFetching), c.fetches) << r.out.toStdString();
    }
}

TEST_F(ProgramCliTest, CtrlCCancelsTheLoad) {
    const QString file = writeBigProgram();
    startNamedDrive({"--line-time"});
    QProcess* p = startCli({"send-program", file});
    QString seen;
    ASSERT_TRUE(waitForOutput(p, "Loading " + file, seen)) << seen.toStdString();
    interrupt(p);
    const Result r = finish(p);
    const QString out = seen + r.out;
    EXPECT_EQ(r.code, 1) << out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("cancel requested")) << r.err.toStdString();
    EXPECT_EQ(emptyErrorLines(r.err), 0) << r.err.toStdString();
    EXPECT_EQ(lastStatus(out), "Program load cancelled");
    EXPECT_EQ(statusLines(out).count("Program load cancelled"), 1) << out.toStdString();
    EXPECT_EQ(drive_->command("registrations"), std::vector<std::string>{"REGISTRATIONS"});
}

// The session bus itself going away in the middle of a load (the desktop session ended) ends
// the client with the reason instead of leaving it waiting for an end that cannot come.
TEST_F(ProgramCliTest, TheSessionBusGoingAwayEndsTheClient) {
    const QString file = writeBigProgram();
    // Only the server on the bus below may have the port open.
    endServer();
    startNamedDrive({"--line-time"});
    QProcess bus;
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus.waitForReadyRead(10000)) << "dbus-daemon did not start";
    QProcessEnvironment environment = cliEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromLatin1(bus.readLine()).trimmed());
    QProcess* p = startCli({"send-program", file}, {}, environment);
    QString seen;
    ASSERT_TRUE(waitForOutput(p, "Loading " + file, seen)) << seen.toStdString();
    bus.kill();
    bus.waitForFinished();
    const Result r = finish(p);
    EXPECT_EQ(r.code, 1) << (seen + r.out).toStdString();
    EXPECT_TRUE(r.err.contains("the session bus went away")) << r.err.toStdString();
}

TEST_F(ProgramCliTest, ProgramInfoPrintsTheSamplesSizesWithoutAServer) {
    // boot 14 + main 37 rounded to 38 + table 16; the discardable notes and the EEPROM left out.
    const Result r = runWithoutBus({"program-info", kSample});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Code 68 bytes, RAM 64 bytes\n");
    const Result missing = runWithoutBus({"program-info", work_.filePath("missing.qlo")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.contains("missing.qlo: no such file")) << missing.err.toStdString();
    EXPECT_EQ(missing.out, "");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return testsupport::runAllTests();
}
