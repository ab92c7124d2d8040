// The link object in this process: status and progress reporting, the operation dispatch,
// drive polling, comms parameters and the download speed, on real pseudo-terminals.
#include "drive_sim_process.h"
#include "line_rig.h"
#include "link_error.h"
#include "link_waits.h"
#include "pty_pair.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace linktest;
using vortan::LinkObject;
using vortan::ServerError;
using vortan::ToText;
namespace err = vortan::err;

namespace {

QStringList texts(const QSignalSpy& spy) {
    QStringList result;
    for (const auto& args : spy)
        result << args.at(0).toString();
    return result;
}

class LinkObjectTest : public ::testing::Test {
protected:
    // PollTest switches the default locale, which is global to the process, so each test puts the
    // US one back before it compares texts with formatted numbers.
    void SetUp() override {
        ensureApplication();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
};

// ---- Status and progress

TEST_F(LinkObjectTest, StatusTextsAreDeduplicatedAndTemporaryOnesTakenBack) {
    struct Step {
        const char* text;
        bool temporary;
        const char* raised; // nullptr: nothing raised
        const char* lastStatus;
    };
    // Traced through the middle: B is shown over A without replacing it as the last status, so the
    // empty text that follows raises A again, and a second empty text has nothing left to take
    // back.
    const Step steps[] = {
        {"", false, nullptr, ""}, // nothing saved: nothing to take back
        {"A", false, "A", "A"},
        {"A", false, nullptr, "A"}, // the same text twice raises once
        {"B", true, "B", "A"},
        {"A", false, nullptr, "A"}, // still the shown permanent text, even under B
        {"", false, "A", "A"},      // B taken back
        {"", false, nullptr, "A"},
        {"C", true, "C", "A"},
        {"D", true, "D", "A"}, // A is still the text to return to
        {"E", false, "E", "E"},
    };
    LinkRig rig("/dev/null");
    QSignalSpy spy(&rig.link(), &LinkObject::UpdateStatus);
    int expected = 0;
    for (const Step& s : steps) {
        rig.link().ReportStatus(s.text, s.temporary);
        if (s.raised) {
            ++expected;
            ASSERT_EQ(spy.count(), expected) << s.text;
            EXPECT_EQ(spy.last().at(0).toString(), s.raised);
        }
        EXPECT_EQ(spy.count(), expected) << "after " << s.text;
        EXPECT_EQ(rig.link().StatusMessage(), s.lastStatus) << "after " << s.text;
    }
}

TEST_F(LinkObjectTest, ProgressIsRaisedWhenItsWholePercentChanges) {
    struct Step {
        double done, total;
        int raised; // -1: nothing raised
    };
    // The percent is cut, not rounded: 999 of 1000 is 99.9 and raises 99, and 1 of 3 raises 33. A
    // repeated 50 raises nothing, whereas a repeated 0 of 10 is raised again. Reports outside the
    // range, 101 of 100 or -1 of 100, raise nothing and do not disturb the step after them.
    const Step steps[] = {{0, 10, 0},      {0, 10, 0},     {5, 10, 50},   {5, 10, -1},
                          {999, 1000, 99}, {101, 100, -1}, {-1, 100, -1}, {10, 10, 100},
                          {1, 3, 33},      {0, 1, 0}};
    LinkRig rig("/dev/null");
    QSignalSpy spy(&rig.link(), &LinkObject::UpDateProgress);
    int expected = 0;
    for (const Step& s : steps) {
        rig.link().ReportProgress(s.done, s.total);
        if (s.raised >= 0) {
            ++expected;
            ASSERT_EQ(spy.count(), expected) << s.done << "/" << s.total;
            EXPECT_EQ(spy.last().at(0).value<qint16>(), s.raised);
            EXPECT_EQ(rig.link().Progress(), s.raised);
        }
        EXPECT_EQ(spy.count(), expected) << s.done << "/" << s.total;
    }
    // There is no percent of a total of 0: the link has to throw its division by zero error, and
    // returning normally counts as a failure.
    try {
        rig.link().ReportProgress(1, 0);
        ADD_FAILURE() << "a total of 0 was accepted";
    } catch (const vortan::PlatformError& e) {
        EXPECT_EQ(e.number(), vortan::platform::DivisionByZero);
    }
}

// ---- Operations

// The link has no port chosen: each operation that needs the line says so, a sound system code
// file included (its check passes, so the drive is asked), rather than blaming the drive.
TEST_F(LinkObjectTest, OneOperationAtATimeEndingHonestly) {
    QTemporaryDir files;
    const std::string code = files.filePath("code.hex").toStdString();
    // A complete system code file: a header line, one data record and the end record. The record's
    // checksum makes its bytes add up to a multiple of 256: 04 + 01 + 02 + 03 + 04 is 0x0E, and
    // 0x0E + 0xF2 is 0x100.
    std::ofstream(code) << ";2.1,1.0,3.0 Prime Software V2.1 15 Dec 2026\r\n"
                           ":0400000001020304F2\r\n:00000001FF\r\n";
    struct Request {
        std::function<bool(LinkObject&)> start;
        const char* status;
    };
    // The program file is read before the drive is asked anything: it must be there for the
    // closed port to be what ends the load.
    const QTemporaryDir programs;
    const std::string program = programs.filePath("a.qlo").toStdString();
    std::ofstream(program) << "SECTION main SIZE 2 CODE\nWORD 1\nENDSECTION\n";
    // Each status has the operation's own prefix and then the cause. X21.HEX is a bare name for
    // which the test makes no file, so its load ends on the file check and does not get as far as
    // the closed port.
    const Request requests[] = {
        {[&](LinkObject& l) { return l.SendQuilloProg(program, true); },
         "Error Loading Program - COM port not open - no port chosen"},
        {[](LinkObject& l) { return l.SendSystemCode("X21.HEX"); },
         "Error sending system code - Invalid hex file"},
        {[&](LinkObject& l) { return l.SendSystemCode(code); },
         "Error sending system code - COM port not open - no port chosen"},
        {[](LinkObject& l) { return l.GetSystemCode(); },
         "Error getting system code - COM port not open - no port chosen"},
        {[](LinkObject& l) { return l.ClearAllQuilloProgs(); },
         "Error Clearing Quillo Programs - COM port not open - no port chosen"},
    };
    LinkRig rig("/dev/null");
    auto& link = rig.link();
    QSignalSpy ends(&link, &LinkObject::EndProcess);
    for (const Request& r : requests) {
        ends.clear();
        ASSERT_TRUE(r.start(link));
        EXPECT_GT(link.Status(), 0);
        EXPECT_FALSE(link.ClearAllQuilloProgs()); // refused while the first is pending
        EXPECT_FALSE(link.SendSystemCode("other"));
        ASSERT_TRUE(ends.wait(kStartTimeoutMs));
        EXPECT_EQ(link.Status(), -1);
        EXPECT_EQ(link.StatusMessage(), r.status);
        // The condition is never true, so this spends the whole 300 ms giving a wrongly queued
        // second operation time to end and show up in the spy.
        waitUntil([] { return false; }, 300); // no second end for a refused request
        EXPECT_EQ(ends.count(), 1);
    }
}

TEST_F(LinkObjectTest, CancelWhileIdleIsConsumedByTheNextOperation) {
    LinkRig rig("/dev/null");
    auto& link = rig.link();
    QSignalSpy status(&link, &LinkObject::UpdateStatus);
    QSignalSpy ends(&link, &LinkObject::EndProcess);
    // With no operation pending, a cancel request does not outlive the start of the next one: that
    // operation runs to its own result, here the invalid file, and the check afterwards finds
    // nothing to act on. A request made once the operation is pending is the opposite case,
    // covered by the test below.
    link.Cancel();
    ASSERT_TRUE(link.SendSystemCode("X21.HEX"));
    ASSERT_TRUE(ends.wait(kStartTimeoutMs));
    EXPECT_EQ(texts(status), (QStringList{" ", "Sending system code",
                                          "Error sending system code - Invalid hex file"}));
    EXPECT_FALSE(link.CheckCancel("again")); // the request was used up
}

// A cancel sent right after the request, before the operation began, belongs to that
// operation: it ends at its start, before the log is purged and before the drive is asked
// anything.
TEST_F(LinkObjectTest, CancelBeforeTheStartEndsThatOperationUntouched) {
    struct Request {
        std::function<bool(LinkObject&)> start;
        const char* status;
    };
    const Request requests[] = {
        {[](LinkObject& l) { return l.SendQuilloProg("a.qlo", true); }, "Program load cancelled"},
        {[](LinkObject& l) { return l.SendSystemCode("X21.HEX"); }, "Send system code cancelled"},
        {[](LinkObject& l) { return l.GetSystemCode(); }, "System code retrieval cancelled"},
        {[](LinkObject& l) { return l.ClearAllQuilloProgs(); },
         "Clear All Quillo Programs cancelled"},
    };
    testsupport::DriveSimProcess sim;
    LinkRig rig(sim.ptyPath());
    rig.connect();
    auto& link = rig.link();
    // A marker in the log: a purge by any of the four operations would take it away, so finding it
    // after each one shows that the operation ended before that step.
    rig.line().Log().LogString2File("kept until a purge");
    QSignalSpy ends(&link, &LinkObject::EndProcess);
    for (const Request& r : requests) {
        ends.clear();
        const std::string requestsBefore = sim.stat("RX");
        ASSERT_TRUE(r.start(link));
        link.Cancel();
        ASSERT_TRUE(ends.wait(kStartTimeoutMs));
        EXPECT_EQ(link.Status(), -1);
        EXPECT_EQ(link.StatusMessage(), r.status);
        EXPECT_EQ(sim.stat("RX"), requestsBefore) << r.status;
        EXPECT_NE(rig.logText().find("kept until a purge"), std::string::npos) << r.status;
    }
}

TEST_F(LinkObjectTest, UnloadStopsEveryCheckAndEveryLaterOperation) {
    LinkRig rig("/dev/null");
    auto& link = rig.link();
    QSignalSpy ends(&link, &LinkObject::EndProcess);
    link.UnloadProcess();
    // An unload is permanent where a cancel is used up once: the check throws each time round,
    // whatever text it is given, the empty one included.
    for (const char* text : {"", " ", "Stopping"}) {
        try {
            link.CheckCancel(text);
            ADD_FAILURE() << "CheckCancel passed after an unload with '" << text << "'";
        } catch (const ServerError& e) {
            EXPECT_EQ(e.number(), vortan::kLinkErrorBase + err::Cancelled);
        }
    }
    // The request is still accepted and still ends with EndProcess, so a caller waiting for the
    // end is not left hanging; only the status tells that no work was done.
    ASSERT_TRUE(link.SendSystemCode("X21.HEX"));
    ASSERT_TRUE(ends.wait(kStartTimeoutMs));
    EXPECT_EQ(link.Status(), -1);
    EXPECT_EQ(link.StatusMessage(), ""); // nothing was started
}

TEST_F(LinkObjectTest, OperationRequestedDuringAPollStartsAfterThePoll) {
    testsupport::PtyPair pty;
    LinkRig rig(pty.slavePath());
    rig.connect();
    auto& link = rig.link();
    bool pollOver = false;
    bool endedInsidePoll = false;
    // Runs inside the emit, so pollOver still tells whether PollDrive was on the stack at that
    // moment.
    QObject::connect(&link, &LinkObject::EndProcess, [&] { endedInsidePoll = !pollOver; });
    QSignalSpy ends(&link, &LinkObject::EndProcess);
    // The drive never answers; the request comes while the poll waits for its reply, and the
    // poll's waits (0.3 s) outlast the operation timer (0.1 s).
    ScriptedDrive drive(pty.masterFd(), [&](const Bytes&, std::size_t) {
        // Called once per request on the line. A second one during the poll would find the
        // operation still pending and be refused, so this also relies on the poll giving up after
        // one unanswered probe.
        EXPECT_TRUE(link.SendSystemCode("X21.HEX"));
        return std::nullopt;
    });
    link.PollDrive();
    pollOver = true;
    ASSERT_TRUE(ends.wait(kStartTimeoutMs));
    EXPECT_FALSE(endedInsidePoll);
}

TEST_F(LinkObjectTest, PortReopenedDuringAReplyWaitEndsThatWait) {
    testsupport::PtyPair pty;
    LinkRig rig(pty.slavePath());
    rig.connect();
    auto& link = rig.link();
    QSignalSpy info(&link, &LinkObject::UpdateDriveInfo);
    // A client changes the comms parameters while the poll waits for its probe's reply.
    ScriptedDrive drive(pty.masterFd(), [&](const Bytes&, std::size_t index) {
        if (index == 0) {
            EXPECT_TRUE(link.SetCommsParameters(1, 19200, 1));
        }
        return std::nullopt;
    });
    link.PollDrive();
    ASSERT_EQ(info.count(), 2); // the comms parameters' clearing, then the poll's result
    EXPECT_EQ(info[1][0].toString(), "No drive detected");
    // A probe sent again on the reopened port would make this 2: the poll gives up its wait rather
    // than carry it over to the new line.
    EXPECT_EQ(drive.requests().size(), 1U);
    EXPECT_NE(rig.logText().find("**** Error - Open Comm Port before reading ****"),
              std::string::npos);
    drive.setResponder(answerAll);
    EXPECT_EQ(link.Registers().ReadRegister(40613), 0x0401);
}

// ---- Polling

struct PollCase {
    std::vector<std::string> driveArgs;
    QLocale locale;
    const char* description;
    // Empty for a drive that the poll names but does not read further; the figures below are then
    // 0, apart from the identity.
    const char* memory;
    std::int32_t id, software, hardware, programs, bytesFree, bytesRam;
};

class PollTest : public LinkObjectTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollTest, DescribesTheDrive) {
    const PollCase& c = GetParam();
    QLocale::setDefault(c.locale);
    testsupport::DriveSimProcess sim(c.driveArgs);
    LinkRig rig(sim.ptyPath());
    rig.connect();
    auto& link = rig.link();
    QSignalSpy info(&link, &LinkObject::UpdateDriveInfo);
    link.PollDrive();
    ASSERT_EQ(info.count(), 1);
    EXPECT_EQ(info[0][0].toString(), c.description);
    EXPECT_EQ(info[0][1].toString(), c.memory);
    EXPECT_EQ(link.GetDriveID(), c.id);
    EXPECT_EQ(link.GetDriveSWVersion(), c.software);
    EXPECT_EQ(link.GetDriveHWVersion(), c.hardware);
    EXPECT_EQ(link.GetDriveNumProgs(), c.programs);
    EXPECT_EQ(link.GetDriveBytesFree(), c.bytesFree);
    EXPECT_EQ(link.GetDriveBytesRAM(), c.bytesRam);
    // The type text is kept only for a drive that was read in full. A drive with an empty memory
    // line, such as identity 0x0105, is named in the signal while GetDriveType stays empty.
    const bool full = *c.memory != '\0';
    EXPECT_EQ(link.GetDriveType(), full ? c.description : "");
}

const QLocale kUs(QLocale::English, QLocale::UnitedStates);

// drive-sim's own drive, as an English-speaking operator sees it.
PollCase defaultDrive(std::vector<std::string> driveArgs) {
    return {std::move(driveArgs),
            kUs,
            "Halvec Prime 12.5A 400V, S/W Ver 2.1, H/W Ver 1.0",
            "12,288 bytes free (2,048 bytes RAM) - 3 programs loaded",
            0x0401,
            21,
            10,
            3,
            12288,
            2048};
}

// The ranges given to the simulator include both ends: 0x1000:0x1000 is 1 byte and 0x1000:0x1001
// is 2, which also picks between byte and bytes. Currents are in tenths of an ampere, so 300 reads
// 30A without a decimal, while a current of 0 leaves the rating out of the text. Identity 0x0105
// is 261, known by name but not read further; 0x0800 is not known and gets the upgrade text. The
// echo case must give the same result as the plain drive, so the link has to drop its own request
// from what it receives.
INSTANTIATE_TEST_SUITE_P(
    Drives, PollTest,
    ::testing::Values(defaultDrive({}),
                      PollCase{{},
                               QLocale(QLocale::German, QLocale::Germany),
                               "Halvec Prime 12,5A 400V, S/W Ver 2,1, H/W Ver 1,0",
                               "12.288 bytes free (2.048 bytes RAM) - 3 programs loaded",
                               0x0401,
                               21,
                               10,
                               3,
                               12288,
                               2048},
                      PollCase{{"--identity", "0x0105"}, kUs, "Halvec X2", "", 261, 0, 0, 0, 0, 0},
                      PollCase{{"--identity", "0x0800"},
                               kUs,
                               "Unknown Drive - Please Upgrade Tesmark",
                               "",
                               0x0800,
                               0,
                               0,
                               0,
                               0,
                               0},
                      PollCase{{"--identity", "0x0601", "--current", "0"},
                               kUs,
                               "Tyrin Starter, S/W Ver 2.1, H/W Ver 1.0",
                               "12,288 bytes free (2,048 bytes RAM) - 3 programs loaded",
                               0x0601,
                               21,
                               10,
                               3,
                               12288,
                               2048},
                      PollCase{{"--identity", "0x0702", "--current", "300", "--voltage", "690",
                                "--sw", "105", "--hw", "0", "--programs", "1", "--free",
                                "0x1000:0x1000", "--ram", "0x8000:0x8000"},
                               kUs,
                               "Twin Prime 30A 690V, S/W Ver 10.5, H/W Ver 0.0",
                               "1 byte free (1 byte RAM) - 1 program loaded",
                               0x0702,
                               105,
                               0,
                               1,
                               1,
                               1},
                      // A two-wire line: every request comes back before its answer.
                      defaultDrive({"--echo"}),
                      PollCase{{"--programs", "0", "--free", "0x1000:0x1001"},
                               kUs,
                               "Halvec Prime 12.5A 400V, S/W Ver 2.1, H/W Ver 1.0",
                               "2 bytes free (2,048 bytes RAM) - 0 programs loaded",
                               0x0401,
                               21,
                               10,
                               0,
                               2,
                               2048}));

TEST_F(LinkObjectTest, PollWithoutAnOpenPortFindsNoDriveAndLogsNothing) {
    LinkRig rig("/dev/null");
    QSignalSpy info(&rig.link(), &LinkObject::UpdateDriveInfo);
    // No comms parameters were set, so there is nothing to probe; this is a normal state that must
    // not fill the log with errors at every poll.
    rig.link().PollDrive();
    ASSERT_EQ(info.count(), 1);
    EXPECT_EQ(info[0][0].toString(), "No drive detected");
    EXPECT_EQ(info[0][1].toString(), "");
    EXPECT_EQ(rig.logText().find("Error"), std::string::npos);
}

TEST_F(LinkObjectTest, EmptyLineCostsOneRequestPerPoll) {
    testsupport::PtyPair pty;
    LinkRig rig(pty.slavePath());
    rig.connect();
    ScriptedDrive drive(pty.masterFd(), [](const Bytes&, std::size_t) { return std::nullopt; });
    rig.link().PollDrive();
    // The probe goes out once: an unanswered one is not repeated, unlike the rating read in the
    // next test, which gets three tries after an answered probe.
    EXPECT_EQ(drive.requests().size(), 1U);
}

TEST_F(LinkObjectTest, TimeOutInTheMiddleKeepsTheIdentityJustRead) {
    testsupport::PtyPair pty;
    LinkRig rig(pty.slavePath());
    rig.connect();
    // The probe and the identity read are answered, the rating read is not.
    ScriptedDrive drive(pty.masterFd(), [](const Bytes& r, std::size_t index) {
        return index < 2 ? answerAll(r, index) : std::nullopt;
    });
    QSignalSpy info(&rig.link(), &LinkObject::UpdateDriveInfo);
    rig.link().PollDrive();
    ASSERT_EQ(info.count(), 1);
    EXPECT_EQ(info[0][0].toString(), "No drive detected");
    // The display says no drive, yet the getter holds the value read before the time-out, as the
    // identity is stored before the rating is asked for.
    EXPECT_EQ(rig.link().GetDriveID(), 0x0401);
    EXPECT_EQ(drive.requests().size(), 5U); // the rating read was tried three times
}

TEST_F(LinkObjectTest, DriveThatStopsAnsweringKeepsItsDescription) {
    testsupport::DriveSimProcess sim;
    LinkRig rig(sim.ptyPath());
    rig.connect();
    auto& link = rig.link();
    link.PollDrive();
    const std::string description = link.GetDriveType();
    ASSERT_EQ(description, "Halvec Prime 12.5A 400V, S/W Ver 2.1, H/W Ver 1.0");
    sim.command("silent on");
    QSignalSpy info(&link, &LinkObject::UpdateDriveInfo);
    link.PollDrive();
    ASSERT_EQ(info.count(), 1);
    EXPECT_EQ(info[0][0].toString(), "No drive detected");
    // The two kinds of value part here: the description is left from the last full poll, while the
    // figures go back to 0, because this time even the probe failed and no identity was read.
    EXPECT_EQ(link.GetDriveType(), description);
    EXPECT_EQ(link.GetDriveID(), 0);
    EXPECT_EQ(link.GetDriveBytesFree(), 0);
    EXPECT_EQ(link.GetDriveSWVersion(), 0);
    // One error entry for the single probe of the empty line.
    const std::string log = rig.logText();
    EXPECT_NE(log.find("**** Error - Modbus timeout ****"), std::string::npos);
}

// ---- Comms parameters

TEST_F(LinkObjectTest, SetCommsParametersConnectsAndClearsTheDriveDisplay) {
    testsupport::PtyPair pty;
    LinkRig rig(pty.slavePath());
    auto& link = rig.link();
    QSignalSpy info(&link, &LinkObject::UpdateDriveInfo);
    QSignalSpy status(&link, &LinkObject::UpdateStatus);
    EXPECT_TRUE(link.SetCommsParameters(1, 9600, 1));
    EXPECT_EQ(texts(status), QStringList{"Connected to COM 1 - 9600,e,8,1"});
    ASSERT_EQ(info.count(), 1);
    EXPECT_EQ(info[0][0].toString(), "");
    EXPECT_EQ(info[0][1].toString(), "");
    // Connecting also records the settings as the saved ones, to which the speed selection returns
    // when a faster speed fails.
    EXPECT_EQ(ToText(link.SavedSettings()), "9600,e,8,1");
    EXPECT_EQ(link.Line().ModbusAddress, 1);

    // Port 5 is refused outright: the line stays as it was.
    EXPECT_FALSE(link.SetCommsParameters(5, 19200, 7));
    EXPECT_EQ(link.StatusMessage(), "Comm Port out of range - COM 5");
    EXPECT_EQ(ToText(link.Channel().Settings()), "9600,e,8,1");
    EXPECT_EQ(link.Line().ModbusAddress, 1);
    EXPECT_TRUE(link.Channel().PortOpen());
}

TEST_F(LinkObjectTest, FailedOpenSaysWhyAndPollsFindNoDrive) {
    testsupport::PtyPair pty;
    QTemporaryDir folder;
    const std::string missing = folder.filePath("ttyUSB9").toStdString();
    qputenv("VORTANMB32_COM2", QByteArray::fromStdString(missing));
    // Holds the pseudo-terminal open, so that the second rig's open of the same device is turned
    // down.
    LinkRig holder(pty.slavePath());
    holder.connect();
    LinkRig rig(pty.slavePath());
    auto& link = rig.link();
    QSignalSpy info(&link, &LinkObject::UpdateDriveInfo);

    EXPECT_FALSE(link.SetCommsParameters(1, 9600, 1));
    EXPECT_EQ(link.StatusMessage(),
              "Unable to open Comm Port - " + pty.slavePath() + ": held by another program");
    EXPECT_FALSE(link.SetCommsParameters(2, 9600, 1));
    EXPECT_EQ(link.StatusMessage(),
              "Unable to open Comm Port - " + missing + ": No such file or directory");
    link.PollDrive();
    // Both failed opens clear the display, one signal each, and the poll adds the third, so index
    // 2 is the poll's.
    ASSERT_EQ(info.count(), 3);
    EXPECT_EQ(info[2][0].toString(), "No drive detected");

    LinkRig fresh("/dev/null");
    EXPECT_FALSE(fresh.link().SetCommsParameters(5, 9600, 1));
    EXPECT_EQ(fresh.link().StatusMessage(), "Comm Port out of range - COM 5");
    EXPECT_FALSE(fresh.link().Channel().PortOpen());
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Moves on by one character, not by the length of the part, so overlapping finds count too: aa
    // is found twice in aaa.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The serial line library maps the port and reports what an open found; the link object logs
// that once per open and the map's problems once, and names a missing device as before.
TEST_F(LinkObjectTest, OpenReportAndPortMapProblemsGoToTheLog) {
    QTemporaryDir folder;
    const QString config = folder.filePath("config");
    const std::string systemMap = folder.filePath("system-ports.conf").toStdString();
    // These three variables lead the port map and the sysfs lookups into the temporary folder, so
    // the machine's own files play no part in the result.
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    qputenv("VORTANMB32_SYSTEM_PORTS", QByteArray::fromStdString(systemMap));
    qputenv("VORTANMB32_SYSFS_ROOT", folder.filePath("sys").toUtf8());
    // Variables outlive the test within the process. The guard is declared after the folder and so
    // runs before the folder is removed, also when an assertion leaves the test early.
    const auto restore = qScopeGuard([] {
        for (const char* name :
             {"XDG_CONFIG_HOME", "VORTANMB32_SYSTEM_PORTS", "VORTANMB32_SYSFS_ROOT"})
            qunsetenv(name);
    });
    testsupport::DriveSimProcess drive;
    struct stat st {};
    ASSERT_EQ(::stat(drive.ptyPath().c_str(), &st), 0);
    // The sysfs entry is found by device numbers and not by name: a pseudo-terminal numbered 136:3
    // would need sys/dev/char/136:3/device/latency_timer.
    const std::filesystem::path timer = folder.filePath("sys/dev/char").toStdString() + "/" +
                                        std::to_string(major(st.st_rdev)) + ":" +
                                        std::to_string(minor(st.st_rdev)) + "/device/latency_timer";
    std::filesystem::create_directories(timer.parent_path());
    // The starting value. The first open reports 16 and writes 1 here, which is what makes the
    // second open's report differ.
    std::ofstream(timer) << "16\n";
    const std::string missing = folder.filePath("ttyUSB4").toStdString();
    std::filesystem::create_directories(config.toStdString() + "/vortanmb32");
    std::ofstream(config.toStdString() + "/vortanmb32/ports.conf")
        << "COM3 = " << drive.ptyPath() << " rts=toggle\nCOM4 = " << missing
        << "\nCOM2 = ttyUSB0\n";

    LinkRig rig("/dev/null");
    auto& link = rig.link();
    ASSERT_TRUE(link.SetCommsParameters(3, 9600, 1));
    ASSERT_TRUE(link.SetCommsParameters(3, 9600, 1)); // opened again
    QSignalSpy info(&link, &LinkObject::UpdateDriveInfo);
    link.PollDrive();
    ASSERT_GE(info.count(), 1);
    EXPECT_NE(info.last().at(0).toString(), "No drive detected") << "the port works";
    EXPECT_FALSE(link.SetCommsParameters(4, 9600, 1));
    EXPECT_EQ(link.StatusMessage(),
              "Unable to open Comm Port - " + missing + ": No such file or directory");

    const std::string log = rig.logText();
    const std::string report = "COM 3 - " + drive.ptyPath() +
                               ": RS-485 rts=toggle refused by the device (Inappropriate ioctl "
                               "for device), the port is open without it; latency timer 16 ms, "
                               "set to 1 ms";
    EXPECT_EQ(occurrences(log, report), 1U) << log; // the second open found it at 1 ms
    // Neither text contains the other, as one goes on with 16 ms and the other with 1 ms, so each
    // count of 1 stands for one of the two opens.
    EXPECT_EQ(occurrences(log, "COM 3 - " + drive.ptyPath() +
                                   ": RS-485 rts=toggle refused by the device (Inappropriate "
                                   "ioctl for device), the port is open without it; latency "
                                   "timer 1 ms"),
              1U)
        << log;
    EXPECT_EQ(occurrences(log, "Port map - " + config.toStdString() +
                                   "/vortanmb32/ports.conf:3: the device must be an absolute "
                                   "path, line skipped: COM2 = ttyUSB0"),
              1U)
        << log;
}

TEST_F(LinkObjectTest, SetCommsParametersRefusesWhatTheLineCannotUse) {
    testsupport::PtyPair pty;
    LinkRig rig(pty.slavePath());
    auto& link = rig.link();
    // Address 3 is used by no row below, so a refused call that still took its address would be
    // seen.
    ASSERT_TRUE(link.SetCommsParameters(1, 9600, 3));
    // In the first row all three values are bad and the status names the port, so the port is
    // judged first. The address rows sit just outside the range 0 to 255, whose ends are both
    // accepted at the end of the test.
    const struct {
        std::int16_t port;
        std::int32_t speed;
        std::int16_t address;
        const char* status;
    } table[] = {
        {-32768, std::numeric_limits<std::int32_t>::min(), -32768,
         "Comm Port out of range - COM -32768"},
        {-1, 9600, 1, "Comm Port out of range - COM -1"},
        {0, 9600, 1, "Comm Port out of range - COM 0"},
        {5, 9600, 1, "Comm Port out of range - COM 5"},
        {32767, std::numeric_limits<std::int32_t>::max(), 32767,
         "Comm Port out of range - COM 32767"},
        {1, 0, 1, "Line speed not usable - 0"},
        {1, -9600, 1, "Line speed not usable - -9600"},
        {1, 9600, 256, "Illegal Modbus Address - 256"},
        {1, 9600, -1, "Illegal Modbus Address - -1"},
    };
    QSignalSpy info(&link, &LinkObject::UpdateDriveInfo);
    for (const auto& c : table) {
        EXPECT_FALSE(link.SetCommsParameters(c.port, c.speed, c.address)) << c.status;
        EXPECT_EQ(link.StatusMessage(), c.status);
        EXPECT_TRUE(link.Channel().PortOpen()) << c.status;
        EXPECT_EQ(link.Channel().CommPort(), 1);
        EXPECT_EQ(ToText(link.Channel().Settings()), "9600,e,8,1");
        EXPECT_EQ(link.Line().ModbusAddress, 3) << "address " << c.address << " was taken";
    }
    EXPECT_EQ(info.count(), 0); // the drive display is left alone
    EXPECT_TRUE(link.SetCommsParameters(1, 9600, 255));
    EXPECT_TRUE(link.SetCommsParameters(1, 9600, 0)); // a broadcast address is a valid choice
    EXPECT_EQ(link.Line().ModbusAddress, 0);
}

// ---- A device that goes away

TEST_F(LinkObjectTest, HungUpLineEndsTheWaitAtOnceAndTheNextPollsReopenIt) {
    QTemporaryDir folder;
    // A fixed path of the test's own, which the simulator links to its pseudo-terminal; a second
    // simulator can take the same path later and look like the same device plugged in again.
    const std::string device = folder.filePath("ttyDrive").toStdString();
    const std::string found = "Halvec Prime 12.5A 400V, S/W Ver 2.1, H/W Ver 1.0";
    auto sim =
        std::make_unique<testsupport::DriveSimProcess>(std::vector<std::string>{"--link", device});
    LinkRig rig(device);
    rig.connect();
    auto& link = rig.link();
    QSignalSpy info(&link, &LinkObject::UpdateDriveInfo);
    link.PollDrive();
    ASSERT_EQ(info.count(), 1);
    EXPECT_EQ(info.last()[0].toString().toStdString(), found);

    // Ending the simulator closes the far end, which the link sees as a hang-up on a port it still
    // holds open.
    sim->stop();
    sim.reset();
    // The wait ends with the port's error, not after the reply time-outs, and the dead
    // descriptor is let go.
    try {
        link.Line().ModbusTransaction(3, 40613, 1, {}, 2);
        ADD_FAILURE() << "a read on a hung-up line succeeded";
    } catch (const ServerError& e) {
        EXPECT_EQ(e.number(), linkError(err::PortNotOpen));
        EXPECT_EQ(e.description(), "COM port not open - " + device + ": the device hung up");
    }
    EXPECT_FALSE(link.Channel().PortOpen());
    EXPECT_EQ(rig.logText().find("Modbus timeout"), std::string::npos) << rig.logText();

    link.PollDrive(); // nothing to open yet
    EXPECT_EQ(info.last()[0].toString(), "No drive detected");
    EXPECT_FALSE(link.Channel().PortOpen());

    // The drive comes back where it was: found again without new comms parameters.
    testsupport::DriveSimProcess again({"--link", device});
    // No call to SetCommsParameters comes before this poll: it opens the saved port itself, at the
    // settings in use before the hang-up.
    link.PollDrive();
    EXPECT_EQ(info.last()[0].toString().toStdString(), found);
    EXPECT_TRUE(link.Channel().PortOpen());
    EXPECT_EQ(ToText(link.Channel().Settings()), "9600,e,8,1");
}

TEST_F(LinkObjectTest, MissingLibraryShowsInTheStatus) {
    QTemporaryDir empty;
    // The hook replaces the folder list that the rig filled in, so the search ends in an empty
    // folder. Building the link still works; the library's absence shows at the first open.
    LinkRig rig("/dev/null",
                [&](vortan::LinkOptions& o) { o.libraryFolders = {empty.path().toStdString()}; });
    EXPECT_FALSE(rig.link().SetCommsParameters(1, 9600, 1));
    EXPECT_EQ(rig.link().StatusMessage().rfind("Error in loading library: ", 0), 0U)
        << rig.link().StatusMessage();
}

// ---- Download speed

class DownloadSpeedTest : public LinkObjectTest {
protected:
    // The simulator comes first, as the rig needs the path of its pseudo-terminal. The speed has
    // to agree with the drive's own --baud, or nothing sent by the rig would be understood.
    void start(std::vector<std::string> args, std::int32_t speed = 9600,
               LinkOptionsHook hook = {}) {
        sim = std::make_unique<testsupport::DriveSimProcess>(std::move(args));
        rig = std::make_unique<LinkRig>(sim->ptyPath(), std::move(hook));
        rig->connect(1, speed);
    }
    std::string driveBaud() { return sim->stat("BAUD"); }
    std::unique_ptr<testsupport::DriveSimProcess> sim;
    // Declared after the simulator and so destroyed before it: the link closes its port while the
    // far end still exists.
    std::unique_ptr<LinkRig> rig;
};

TEST_F(DownloadSpeedTest, FollowsTheDriveTo56000) {
    start({});
    QSignalSpy status(&rig->link(), &LinkObject::UpdateStatus);
    rig->link().SelectDownloadSpeed(vortan::LineWait::FailAtOnce);
    // Two settings are kept apart: the channel runs at the new speed, while the saved ones stay as
    // SetCommsParameters left them, ready to be returned to.
    EXPECT_EQ(ToText(rig->link().Channel().Settings()), "56000,e,8,1");
    EXPECT_EQ(ToText(rig->link().SavedSettings()), "9600,e,8,1");
    EXPECT_EQ(rig->link().Registers().BlockSize, 240);
    EXPECT_EQ(driveBaud(), "56000");
    EXPECT_EQ(texts(status), QStringList{"Trying 56000"});
    EXPECT_EQ(rig->link().Registers().ReadRegister(40613), 0x0401);
    const std::string log = rig->logText();
    EXPECT_NE(log.find("Current settings 9600,e,8,1\r\nTrying Baudrate 56000\r\n"),
              std::string::npos)
        << log;
}

TEST_F(DownloadSpeedTest, DriveWithoutSpeedRegisterKeepsItsSpeedAndTakesSmallBlocks) {
    start({"--no-speed-register"});
    rig->link().SelectDownloadSpeed(vortan::LineWait::FailAtOnce);
    // Block size goes with the speed register: a drive that lacks it gets 32, one that has it gets
    // 240 even when it ends at its old speed, as the next two tests show.
    EXPECT_EQ(rig->link().Registers().BlockSize, 32);
    EXPECT_EQ(ToText(rig->link().Channel().Settings()), "9600,e,8,1");
    EXPECT_EQ(driveBaud(), "9600");
    EXPECT_EQ(sim->stat("RX"), "1"); // the speed register was written once, not repeated
    EXPECT_EQ(rig->logText().find("Trying Baudrate"), std::string::npos);
}

TEST_F(DownloadSpeedTest, DriveThatCannotFollowFallsBackTo9600) {
    start({"--max-baud", "9600"});
    QElapsedTimer elapsed;
    elapsed.start();
    // The first row, 56000, is above what this drive can do, so the link returns to the saved
    // settings, pauses and tries the second row, 9600, which succeeds and is the speed it started
    // from.
    rig->link().SelectDownloadSpeed(vortan::LineWait::FailAtOnce);
    EXPECT_GE(elapsed.elapsed(), 1000); // the pause between the rows
    EXPECT_EQ(ToText(rig->link().Channel().Settings()), "9600,e,8,1");
    EXPECT_EQ(rig->link().Registers().BlockSize, 240);
    EXPECT_EQ(rig->link().Registers().ReadRegister(40613), 0x0401);
    const std::string log = rig->logText();
    const auto tried = log.find("Trying Baudrate 56000\r\n");
    const auto restored = log.find("Failed - restoring 9600,e,8,1\r\n");
    const auto second = log.find("Trying Baudrate 9600\r\n");
    // npos is the largest value of its type, so a missing line would pass as the later one in the
    // comparisons below; these checks rule that out first.
    ASSERT_NE(tried, std::string::npos) << log;
    ASSERT_NE(restored, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(tried, restored);
    EXPECT_LT(restored, second);
}

TEST_F(DownloadSpeedTest, BothRowsFailingLeaveTheSavedSettings) {
    // The drive starts at 2400 and stops at 4800, so both 56000 and 9600 are out of its reach; the
    // rig has to begin at 2400 as well to talk to it.
    start({"--baud", "2400", "--max-baud", "4800"}, 2400);
    rig->link().SelectDownloadSpeed(vortan::LineWait::FailAtOnce);
    EXPECT_EQ(ToText(rig->link().Channel().Settings()), "2400,e,8,1");
    EXPECT_TRUE(rig->link().Channel().PortOpen());
    EXPECT_EQ(rig->link().Registers().BlockSize, 240);
    const std::string log = rig->logText();
    const auto second = log.find("Trying Baudrate 9600\r\n");
    ASSERT_NE(second, std::string::npos) << log;
    // Searched from the second attempt on: the first row writes the same restoring line, and
    // finding that one would prove nothing about the second.
    EXPECT_NE(log.find("Failed - restoring 2400,e,8,1\r\n", second), std::string::npos) << log;
    EXPECT_EQ(rig->link().Registers().ReadRegister(40613), 0x0401);
}

// The drive answers the speed write at the old speed and then listens at the new one, so a lost
// answer leaves it at either: the new speed is tested first, and the write is repeated at the
// old one only when the drive is not there; the repeat's answer is taken as the first one's.
TEST_F(DownloadSpeedTest, LostAnswerToTheSpeedWriteIsFollowedWhereTheDriveIs) {
    struct Case {
        std::vector<std::string> args;
        const char* settings; // where the PC ends
        const char* driveBaud;
        std::int16_t blockSize;
        const char* logged;
    };
    // In the first case the write worked and only its answer was lost, so the drive is found at
    // 56000. In the second the lost answer was a refusal; nothing answers at 56000, the write is
    // repeated at 9600, and the refusal of that one leads to blocks of 32.
    const Case cases[] = {
        {{}, "56000,e,8,1", "56000", 240, "Speed write answer lost - the drive answers at 56000"},
        {{"--no-speed-register"},
         "9600,e,8,1",
         "9600",
         32,
         "Speed write answer lost - the drive is not at 56000, writing it again at 9600,e,8,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        start(c.args);
        // Swallows one answer for the speed register and then lets the next through, so the
        // repeated write of the second case does get its reply.
        sim->command("drop 1 at 40031");
        rig->link().SelectDownloadSpeed(vortan::LineWait::FailAtOnce);
        EXPECT_EQ(ToText(rig->link().Channel().Settings()), c.settings);
        EXPECT_EQ(driveBaud(), c.driveBaud);
        EXPECT_EQ(rig->link().Registers().BlockSize, c.blockSize);
        EXPECT_EQ(rig->link().Registers().ReadRegister(40613), 0x0401);
        EXPECT_NE(rig->logText().find(c.logged), std::string::npos) << rig->logText();
        // start() replaces the simulator before the rig, which would leave the old link on a line
        // that has gone away, so both are let go here, the rig first.
        rig.reset();
        sim.reset();
    }
}

TEST_F(DownloadSpeedTest, SilentDriveIsAnErrorForTheCaller) {
    // Every write and test goes unanswered: the reply time-out is not what this is about.
    start({}, 9600, [](vortan::LinkOptions& o) { o.timings.replySilence = 0.05; });
    sim->command("silent on");
    try {
        rig->link().SelectDownloadSpeed(vortan::LineWait::FailAtOnce);
        ADD_FAILURE() << "no error from a silent drive";
    } catch (const ServerError& e) {
        EXPECT_EQ(e.number(), vortan::kLinkErrorBase + err::Timeout);
    }
    // The error must not leave the channel at a speed that was only being tried: it is back at the
    // saved one.
    EXPECT_EQ(ToText(rig->link().Channel().Settings()), "9600,e,8,1");
}

// The waits a server started by a test takes from its environment: all of the text or none.
TEST(LinkWaitsTest, TakesNamedSecondsOrNothing) {
    struct Case {
        const char* text;
        const char* refusal; // nullptr: taken
    };
    // The table walks the limits: 0 is refused and so is 3601, one past the 3600 the message
    // allows. The whole value must be a number, hence 1s fails although it starts with one, and
    // nan is no usable length of time. A refusal quotes the piece at fault, not the whole text.
    const Case cases[] = {
        {"", nullptr},
        {"poll=0.25,reply=0.1,retry=0.1,reopen=0.2,linedown=1,erase=2,restart=3,wake=0.5", nullptr},
        {"reply=0.1,pause=1", "\"pause\": no such wait"},
        {"reply", "\"reply\": name=seconds expected"},
        {"reply=0", "\"reply=0\": seconds above 0 and up to 3600 expected"},
        {"reply=-1", "\"reply=-1\": seconds above 0 and up to 3600 expected"},
        {"erase=3601", "\"erase=3601\": seconds above 0 and up to 3600 expected"},
        {"erase=1s", "\"erase=1s\": seconds above 0 and up to 3600 expected"},
        {"erase=nan", "\"erase=nan\": seconds above 0 and up to 3600 expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        vortan::LinkOptions options;
        const auto refused = vortan::ApplyLinkWaits(c.text, options);
        if (c.refusal) {
            EXPECT_EQ(refused, std::optional<std::string>(c.refusal));
            // Nothing of a refused text is taken, not even its good pieces.
            EXPECT_EQ(options.timings.replySilence, vortan::LineTimings{}.replySilence);
            continue;
        }
        EXPECT_EQ(refused, std::nullopt);
        // Empty text is accepted and leaves the defaults: the poll interval is still 2000 ms.
        if (*c.text == '\0') {
            EXPECT_EQ(options.drivePoll, std::chrono::milliseconds(2000));
            continue;
        }
        // The text gives seconds throughout, while the poll interval is kept in milliseconds, so
        // 0.25 becomes 250; the timings below stay in seconds.
        EXPECT_EQ(options.drivePoll, std::chrono::milliseconds(250));
        EXPECT_EQ(options.timings.replySilence, 0.1);
        EXPECT_EQ(options.timings.retryPause, 0.1);
        EXPECT_EQ(options.timings.reopenInterval, 0.2);
        EXPECT_EQ(options.timings.lineDownSeconds, 1);
        EXPECT_EQ(options.timings.eraseSeconds, 2);
        EXPECT_EQ(options.timings.restartSeconds, 3);
        EXPECT_EQ(options.timings.wakeRoundSeconds, 0.5);
    }
}

} // namespace
