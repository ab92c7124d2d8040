// tesmark-cli's system code commands end to end: the sample files made by
// scripts/make-sample-files.sh go to drive-sim through the real link server and come back,
// and srecord's srec_cat and srec_cmp, which owe nothing to our HEX code, judge the bytes.
#include "cli_fixture.h"
#include "gtest_exit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

constexpr int kImageSize = 0x40000; // the drive's flash

// The memory layout the family sample files are made for.
const std::vector<std::string> kLayout = {"--free", "0x20000:0x3F7FF", "--system-end", "0x17FF:0"};

QString sample(const QString& name) {
    return QString(TESMARK_SAMPLES_DIR) + "/" + name;
}

std::vector<std::string> withLayout(std::vector<std::string> extra) {
    extra.insert(extra.begin(), kLayout.begin(), kLayout.end());
    return extra;
}

std::string sentLine(const QString& file) {
    return (file + " sent").toStdString();
}

// The end of a download the CLI verified, as it does unless told not to.
std::string verifiedLine(const QString& file) {
    return (file + " sent and verified").toStdString();
}

class SystemCodeCliTest : public CliTest {
protected:
    void SetUp() override {
        if (!QFileInfo::exists(sample("7710QF21.HEX")))
            GTEST_SKIP() << "no sample files in " TESMARK_SAMPLES_DIR
                            ": srec_cat (package srecord) is not installed";
        ASSERT_TRUE(work_.isValid());
        // The link server keeps its folder for its life, so the tests share it: each starts
        // with no system code file there.
        QDir folder(appFolder());
        for (const QString& name : folder.entryList({"*.hex"}, QDir::Files))
            ASSERT_TRUE(folder.remove(name));
    }

    // A copy of a system code file without its header line, for srecord's reader.
    QString withoutHeader(const QString& file) {
        QFile in(file);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << file.toStdString();
        in.readLine();
        const QString body = work_.filePath(QFileInfo(file).fileName() + ".body");
        QFile out(body);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(in.readAll());
        return body;
    }

    static int srec(const QString& tool, const QStringList& args) {
        QProcess p;
        p.start(tool, args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
            return -1;
        return p.exitCode();
    }

    // The data of an Intel HEX file over the flash, 0xFF where it has none, read by srec_cat.
    QByteArray hexImage(const QString& hexFile) {
        const QString bin = work_.filePath("image.bin");
        const QString size = QString::number(kImageSize);
        EXPECT_EQ(srec("srec_cat", {hexFile, "-intel", "-crop", "0", size, "-fill", "0xFF", "0",
                                    size, "-o", bin, "-binary"}),
                  0);
        QFile f(bin);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    QByteArray fileImage(const QString& systemCodeFile) {
        return hexImage(withoutHeader(systemCodeFile));
    }

    // The drive's flash as drive-sim holds it.
    QByteArray driveImage() {
        QByteArray image;
        for (int address = 0; address < kImageSize; address += 0x10000) {
            const auto lines = drive_->command("mem " + std::to_string(address) + " 65536");
            EXPECT_EQ(lines.size(), 1U);
            if (!lines.empty())
                image += QByteArray::fromHex(QByteArray::fromStdString(lines.front()).mid(4));
        }
        return image;
    }

    // Where two images first differ, for a readable failure message; -1 when they are equal.
    static qsizetype firstDifference(const QByteArray& a, const QByteArray& b) {
        const qsizetype n = std::min(a.size(), b.size());
        for (qsizetype i = 0; i < n; ++i)
            if (a[i] != b[i])
                return i;
        return a.size() == b.size() ? -1 : n;
    }

    void expectDriveHolds(const QString& systemCodeFile) {
        const QByteArray expected = fileImage(systemCodeFile);
        ASSERT_EQ(expected.size(), kImageSize);
        EXPECT_EQ(firstDifference(driveImage(), expected), -1)
            << "drive memory differs from " << systemCodeFile.toStdString() << " at this address";
    }

    // Returns the client once it is sending, with the drive fallen silent so that the sending
    // waits for it (a few seconds, before the line counts as down) however fast the machine
    // is; else null.
    QProcess* startSending(QString& seen) {
        startDrive(withLayout({}));
        QProcess* p = startCli({"send-system-code", sample("7710QF21.HEX")});
        if (!waitForOutput(p, "Sending " + sample("7710QF21.HEX"), seen))
            return nullptr;
        drive_->command("silent on");
        return p;
    }

    // A read-back of 70 KiB with line time takes many seconds. Returns the client once it is
    // reading, else null.
    QProcess* startReadingBack(QString& seen) {
        startDrive(withLayout({"--line-time"}));
        drive_->command("poke 0x10000 00 00 02 00"); // range B ends at 0x1FFFF
        QProcess* p = startCli({"get-system-code"});
        return waitForOutput(p, "Retrieving system code", seen) ? p : nullptr;
    }

    Result send(const QString& file, const QStringList& options = {}) {
        return run(options + QStringList{"send-system-code", file});
    }

    static void signalCli(QProcess* p) { interrupt(p); }

    QTemporaryDir work_;
};

TEST_F(SystemCodeCliTest, SendsEachFamilysFileIntoTheDrive) {
    struct Case {
        QString file;
        std::string identity;
    };
    // 7730QF21.HEX reaches its second range through a type 02 record.
    const Case cases[] = {
        {"7710QF21.HEX", "0x0401"}, {"7730QF21.HEX", "0x0601"}, {"7717QF21.HEX", "0x0701"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        startDrive(withLayout({"--identity", c.identity}));
        const Result r = send(sample(c.file));
        EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
        const QStringList lines = statusLines(r.out);
        EXPECT_TRUE(lines.contains("Sending system code")) << r.out.toStdString();
        EXPECT_TRUE(lines.contains("Erasing flash")) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("\n100%\n")) << r.out.toStdString();
        // On a pipe the percentages come alone, one a line, without the bar or its times.
        static const QRegularExpression percentage("^[0-9]{1,3}%$");
        for (const QString& line : r.out.split('\n')) {
            if (line.contains('%') || line.contains('\r')) {
                EXPECT_TRUE(percentage.match(line).hasMatch()) << line.toStdString();
            }
        }
        EXPECT_EQ(lastStatus(r.out), verifiedLine(sample(c.file)));
        expectDriveHolds(sample(c.file));
    }
}

TEST_F(SystemCodeCliTest, ARelativeFileNameIsSentByItsFullPath) {
    startDrive(withLayout({}));
    const Result r = finish(startCli({"send-system-code", "7710QF21.HEX"}, TESMARK_SAMPLES_DIR));
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(lastStatus(r.out), verifiedLine(sample("7710QF21.HEX")));
}

TEST_F(SystemCodeCliTest, GetSystemCodeWritesWhatWasSent) {
    startDrive(withLayout({}));
    ASSERT_EQ(send(sample("7710QF21.HEX")).code, 0);
    const Result r = run({"get-system-code"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    const QStringList lines = statusLines(r.out);
    EXPECT_TRUE(lines.contains("Retrieving system code")) << r.out.toStdString();
    ASSERT_GE(lines.size(), 2) << r.out.toStdString();
    EXPECT_EQ(lines[lines.size() - 2], "System code retrieved");

    // The last line names the file written, absolute: the one in the server's folder.
    const QString written = lines.back().startsWith("Written: ") ? lines.back().mid(9) : QString();
    ASSERT_TRUE(QFileInfo(written).isAbsolute()) << r.out.toStdString();
    const QString readBack = appFolder() + "/7710QF21.HEX";
    EXPECT_EQ(QFileInfo(written).canonicalFilePath(), QFileInfo(readBack).canonicalFilePath())
        << written.toStdString();
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no read-back file";
    const QByteArray header = file.readLine();
    EXPECT_TRUE(header.startsWith(";2.1,")) << header.toStdString();
    EXPECT_TRUE(header.contains(" Prime Software V2.1 ")) << header.toStdString();
    EXPECT_EQ(srec("srec_cmp", {withoutHeader(written), "-intel",
                                withoutHeader(sample("7710QF21.HEX")), "-intel"}),
              0)
        << "the read-back file holds other data than the file sent";
}

TEST_F(SystemCodeCliTest, ClearProgramsSendsTheDrivesOwnCodeBack) {
    startDrive(withLayout({}));
    ASSERT_EQ(send(sample("7710QF21.HEX")).code, 0);
    drive_->command("poke 0x20000 12 34 56 78"); // a program in free program memory
    const Result r = run({"clear-programs"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    // No file of the drive's code in the server's folder: it is read out of the drive first.
    const QStringList lines = statusLines(r.out);
    for (const char* text : {"Clearing all Quillo programs", "Retrieving system code",
                             "System code retrieved", "Erasing flash"})
        EXPECT_TRUE(lines.contains(text)) << text << "\n" << r.out.toStdString();
    EXPECT_EQ(lastStatus(r.out), "All Quillo programs cleared");
    expectDriveHolds(sample("7710QF21.HEX"));
}

TEST_F(SystemCodeCliTest, BootstrapLoaderTakesTheSampleLoader) {
    ASSERT_TRUE(QFile::copy(sample("Bootstrp.hex"), appFolder() + "/Bootstrp.hex"));
    startDrive(withLayout({"--address", "10"}));
    drive_->command("bootstrap");
    const Result r = send(sample("7710QF21.HEX"), {"--address", "10"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    const QStringList lines = statusLines(r.out);
    for (const char* text :
         {"No modbus found - press bootstrap buttons", "Bootstrap mode - sending download code"})
        EXPECT_TRUE(lines.contains(text)) << text << "\n" << r.out.toStdString();
    EXPECT_EQ(lastStatus(r.out), verifiedLine(sample("7710QF21.HEX")));

    // The loader's stream: its blocks at 0xFA40, 0xF600 and 0xE200, in that order.
    const QByteArray loader = hexImage(sample("Bootstrp.hex"));
    const QByteArray expected =
        loader.mid(0xFA40, 32) + loader.mid(0xF600, 256) + loader.mid(0xE200, 1536);
    const auto stream = drive_->command("bootstream");
    ASSERT_EQ(stream.size(), 1U);
    EXPECT_EQ(QByteArray::fromHex(QByteArray::fromStdString(stream.front()).mid(11)), expected);
    expectDriveHolds(sample("7710QF21.HEX"));
}

TEST_F(SystemCodeCliTest, FailuresShowTheLinksStatusAndExit1) {
    const QString noEndRecord = work_.filePath("7710QF21.HEX");
    {
        QFile f(noEndRecord);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(";2.1,1.0,3.0 Prime Software V2.1 15 Dec 2026\r\n"
                ":0400000001020304F2\r\n");
    }
    struct Case {
        const char* what;
        std::vector<std::string> drive;
        const char* driveCommand;
        QStringList cli;
        std::string status; // the start of the last status line
    };
    const Case cases[] = {
        {"no end record",
         withLayout({}),
         nullptr,
         {"send-system-code", noEndRecord},
         "Error sending system code - "},
        {"another family's file",
         withLayout({}),
         nullptr,
         {"send-system-code", sample("7730QF21.HEX")},
         "Error sending system code - "},
        {"a drive type without a system code file",
         withLayout({"--identity", "0x0105"}),
         nullptr,
         {"get-system-code"},
         "Error getting system code - "},
        {"no drive answering",
         withLayout({}),
         "silent on",
         {"clear-programs"},
         "Error Clearing Quillo Programs - "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startDrive(c.drive);
        if (c.driveCommand)
            drive_->command(c.driveCommand);
        const Result r = run(c.cli);
        EXPECT_EQ(r.code, 1) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(lastStatus(r.out).rfind(c.status, 0), 0U) << r.out.toStdString();
    }
}

// The drive acknowledges its fourth memory window write but keeps one byte of it wrong: no
// reply shows it, only reading the flash back does.
TEST_F(SystemCodeCliTest, VerifiesUnlessToldNotTo) {
    struct Case {
        QStringList options;
        int code;
        std::string status; // the start of the last status line
    };
    const Case cases[] = {
        {{}, 1, "Error sending system code - Verify failed at 0x"},
        {{"--no-verify"}, 0, sentLine(sample("7710QF21.HEX"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        startDrive(withLayout({}));
        drive_->command("wrongbyte at 70002 after 3");
        const Result r = send(sample("7710QF21.HEX"), c.options);
        EXPECT_EQ(r.code, c.code) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(lastStatus(r.out).rfind(c.status, 0), 0U) << r.out.toStdString();
        EXPECT_EQ(statusLines(r.out).contains("Verifying"), c.code != 0) << r.out.toStdString();
        // Either way the drive holds the byte it kept: the exit code is all that tells.
        EXPECT_NE(firstDifference(driveImage(), fileImage(sample("7710QF21.HEX"))), -1);
    }
}

TEST_F(SystemCodeCliTest, AMissingFileIsRefusedBeforeTheLinkIsAsked) {
    const Result r = run({"send-system-code", work_.filePath("missing.hex")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("missing.hex: no such file")) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("Sending system code")) << r.out.toStdString();
}

TEST_F(SystemCodeCliTest, CtrlCWhileSendingIsRefusedAndTheDownloadGoesOn) {
    QString seen;
    QProcess* p = startSending(seen);
    ASSERT_TRUE(p) << seen.toStdString();
    interrupt(p);
    ASSERT_TRUE(waitForOutput(p, "Do not cancel - unrecoverable operation", seen))
        << seen.toStdString();
    drive_->command("silent off");
    const Result r = finish(p);
    const QString out = seen + r.out;
    EXPECT_EQ(r.code, 0) << out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(statusLines(out).contains("Do not cancel - unrecoverable operation"))
        << out.toStdString();
    EXPECT_TRUE(r.err.contains("cancel requested")) << r.err.toStdString();
    EXPECT_EQ(emptyErrorLines(r.err), 0) << r.err.toStdString();
    EXPECT_EQ(lastStatus(out), verifiedLine(sample("7710QF21.HEX")));
    expectDriveHolds(sample("7710QF21.HEX"));
}

TEST_F(SystemCodeCliTest, ASecondCtrlCQuitsAtOnce) {
    QString seen;
    QProcess* p = startSending(seen);
    ASSERT_TRUE(p) << seen.toStdString();
    interrupt(p);
    ASSERT_TRUE(waitForOutput(p, "Do not cancel - unrecoverable operation", seen))
        << seen.toStdString();
    interrupt(p);
    const Result r = finish(p, 30000);
    EXPECT_EQ(r.code, 130) << (seen + r.out).toStdString() << r.err.toStdString();
}

TEST_F(SystemCodeCliTest, CtrlCWhileReadingBackCancelsAndKeepsTheOldFile) {
    const QString old = appFolder() + "/7710QF21.HEX";
    {
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old\r\n");
    }
    QString seen;
    QProcess* p = startReadingBack(seen);
    ASSERT_TRUE(p) << seen.toStdString();
    interrupt(p);
    const Result r = finish(p);
    const QString out = seen + r.out;
    EXPECT_EQ(r.code, 1) << out.toStdString() << r.err.toStdString();
    EXPECT_EQ(lastStatus(out), "System code retrieval cancelled");
    EXPECT_EQ(statusLines(out).count("System code retrieval cancelled"), 1) << out.toStdString();
    EXPECT_EQ(emptyErrorLines(r.err), 0) << r.err.toStdString();
    EXPECT_TRUE(QDir(appFolder()).entryList({"TEMP-*.HEX"}).isEmpty());
    QFile f(old);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "old\r\n");
}

TEST_F(SystemCodeCliTest, TheServerGoingAwayEndsAnOperation) {
    QString seen;
    QProcess* p = startReadingBack(seen);
    ASSERT_TRUE(p) << seen.toStdString();
    killServer();
    const Result r = finish(p);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("went away")) << r.err.toStdString();
}

// A download cut short by a server that died: 'info' of the next server says so and exits 4,
// with the drive answering and with none; a whole download ends it.
TEST_F(SystemCodeCliTest, InfoShowsADownloadCutShortAndExits4) {
    // The line's own time at 9600 bit/s (no speed register), so that the sending lasts.
    startDrive(withLayout({"--no-speed-register", "--line-time"}));
    const QString code = sample("7710QF21.HEX");
    QProcess* p = startCli({"send-system-code", code});
    QString seen;
    ASSERT_TRUE(waitForOutput(p, "Sending " + code, seen)) << seen.toStdString();
    killServer();
    EXPECT_EQ(finish(p).code, 1);

    const QString cutShort = R"(Download cut short at \d{4}-\d\d-\d\d \d\d:\d\d \(7710QF21\.HEX\))"
                             R"( - if this is that drive, send its system code again)";
    const auto hasLine = [](const Result& r, const QString& pattern) {
        return statusLines(r.out).indexOf(QRegularExpression("^" + pattern + "$")) >= 0;
    };
    const Result answering = run({"info"});
    EXPECT_EQ(answering.code, 4) << answering.out.toStdString() << answering.err.toStdString();
    EXPECT_TRUE(hasLine(answering, R"(Halvec Prime 12\.5A 400V, S/W Ver 2\.1, H/W Ver 1\.0)"))
        << answering.out.toStdString();
    EXPECT_TRUE(hasLine(answering, cutShort)) << answering.out.toStdString();

    drive_->command("silent on");
    const Result silent = run({"info"});
    EXPECT_EQ(silent.code, 4) << silent.out.toStdString() << silent.err.toStdString();
    EXPECT_TRUE(hasLine(silent, "No drive detected")) << silent.out.toStdString();
    EXPECT_TRUE(hasLine(silent, cutShort + " - set address 10 to use the drive's loader"))
        << silent.out.toStdString();

    startDrive(withLayout({}));
    const Result sent = send(code);
    ASSERT_EQ(sent.code, 0) << sent.out.toStdString() << sent.err.toStdString();
    expectDriveHolds(code);
    const Result whole = run({"info"});
    EXPECT_EQ(whole.code, 0) << whole.out.toStdString();
    EXPECT_FALSE(whole.out.contains("Download cut short")) << whole.out.toStdString();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return testsupport::runAllTests();
}
