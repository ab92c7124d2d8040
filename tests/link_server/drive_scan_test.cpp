// Finding a drive at an unknown address and speed: drive-sim on a pseudo-terminal, judged by
// what it heard (its stats), the link's line and its status.
#include "drive_scan.h"
#include "drive_sim_process.h"
#include "each_line.h"
#include "line_rig.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace linktest;
using vortan::LinkObject;
using vortan::ToText;

namespace {

// Every request of a search at every speed but the drive's.
constexpr int kAddresses = 240;

// The line's time for a search. While the line asks anywhere but where the drive is, each look
// at the clock leaps a second: every wait is over at once, so the silent part of a search
// (1.5 minutes of line time) costs no real time. Where the drive is, it runs a hundred times
// slower than real time, so that the drive's answer is never late on a busy machine.
struct ScanClock {
    struct Drive {
        std::int32_t speed;
        std::uint8_t address;
    };
    LinkObject* link = nullptr;
    std::optional<Drive> drive;
    // On a line that echoes: the drive whose echo of each request is back before the clock
    // leaps past it. On a real line the echo comes while the request is sent; drive-sim hears
    // it in its own time, and an echo that came after the next request's flush would be read
    // as that request's reply.
    testsupport::DriveSimProcess* echoing = nullptr;
    std::uint64_t echoed = 0; // requests whose echo is back
    double now = 0;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();

    double Now() {
        if (echoing && link && link->Line().RequestsSent() != echoed) {
            echoed = link->Line().RequestsSent();
            // A search sends reads alone, 8 bytes each.
            echoing->command("notify rxbytes " + std::to_string(8 * echoed));
            echoing->waitEvent("RXBYTES", std::chrono::seconds(30));
        }
        const auto real = std::chrono::steady_clock::now();
        const bool atDrive = link && drive && link->Channel().BaudRate() == drive->speed &&
                             link->Line().ModbusAddress == drive->address;
        now += atDrive ? std::chrono::duration<double>(real - last).count() / 100 : 1;
        last = real;
        return now;
    }
};

class ScanRig {
public:
    explicit ScanRig(const std::string& device, std::optional<ScanClock::Drive> drive = {},
                     testsupport::DriveSimProcess* echoing = nullptr)
        : clock_(std::make_shared<ScanClock>()),
          rig_(device, [clock = clock_](vortan::LinkOptions& o) {
              o.clock = [clock] { return clock->Now(); };
          }) {
        clock_->link = &rig_.link();
        clock_->drive = drive;
        clock_->echoing = echoing;
    }
    LinkRig& rig() { return rig_; }
    LinkObject& link() { return rig_.link(); }

    std::int32_t scan() {
        return runOperation(
            link(), [](LinkObject& l) { return l.ScanForDrive(); }, 120000);
    }

private:
    std::shared_ptr<ScanClock> clock_;
    LinkRig rig_;
};

int statNumber(testsupport::DriveSimProcess& sim, const char* name) {
    return std::stoi(sim.stat(name));
}

// drive-sim reads the line in its own time, and closing the port throws away what it has not
// read yet; with the line's time leaping, the port would move to the next speed before the last
// requests were read, where on a real line they left long before. The search says each speed
// and its outcome before it moves the line: there the test waits for drive-sim's event that it
// has heard every request of the passes so far.
void HearEveryPass(LinkObject& link, testsupport::DriveSimProcess& sim) {
    auto passes = std::make_shared<int>(0);
    QObject::connect(&link, &LinkObject::UpdateStatus, &link, [&sim, passes](const QString& text) {
        const bool next = text.startsWith("Looking for a drive at ");
        if (!next && text != "No drive found")
            return;
        const int bytes = 8 * kAddresses * *passes;
        sim.command("notify rxbytes " + std::to_string(bytes));
        sim.waitEvent("RXBYTES", std::chrono::seconds(30));
        if (next)
            ++*passes;
    });
}

class DriveScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
};

class DriveScanOnEachLineTest : public DriveScanTest, public ::testing::WithParamInterface<Line> {};

TEST_P(DriveScanOnEachLineTest, FindsTheDriveAndTakesItsComms) {
    const Line line = GetParam();
    testsupport::DriveSimProcess sim(onLine(line, {"--address", "37", "--baud", "56000"}));
    ScanRig scan(sim.ptyPath(), ScanClock::Drive{56000, 37},
                 line == Line::Echoing ? &sim : nullptr);
    scan.rig().connect(1, 9600);
    LinkObject& link = scan.link();
    HearEveryPass(link, sim);
    QSignalSpy info(&link, &LinkObject::UpdateDriveInfo);

    ASSERT_EQ(scan.scan(), 0) << link.StatusMessage();
    const std::string drive = "Halvec Prime 12.5A 400V, S/W Ver 2.1, H/W Ver 1.0";
    EXPECT_EQ(link.StatusMessage(), "Drive found at address 37, 56000 bit/s - " + drive);
    ASSERT_GT(info.count(), 0);
    EXPECT_EQ(info.last()[0].toString().toStdString(), drive);
    // The found comms are the operator's now: the polls and the next operation use them.
    EXPECT_EQ(ToText(link.Channel().Settings()), "56000,e,8,1");
    EXPECT_EQ(link.SavedSettings(), link.Channel().Settings());
    EXPECT_EQ(link.Line().ModbusAddress, 37);
    EXPECT_TRUE(link.Channel().PortOpen());
    EXPECT_EQ(link.FoundComms().port, 1);
    EXPECT_EQ(link.FoundComms().speed, 56000);
    EXPECT_EQ(link.FoundComms().address, 37);

    // What the drive heard at its speed: 1, 10, then 2 to 37 but 10, once each, and the poll.
    const int heard = statNumber(sim, "RX");
    link.PollDrive();
    const int poll = statNumber(sim, "RX") - heard;
    EXPECT_EQ(heard, 37 + poll);
    // And at 9600 first, ignored: every address once, unrepeated.
    EXPECT_EQ(statNumber(sim, "RXBYTES"), 8 * (kAddresses + heard + poll));

    const std::string log = scan.rig().logText();
    EXPECT_NE(log.find("Looking for a drive at 9600,e,8,1"), std::string::npos) << log;
    EXPECT_NE(log.find("Looking for a drive at 56000,e,8,1"), std::string::npos) << log;
    EXPECT_NE(log.find("Drive found at address 37, 56000 bit/s"), std::string::npos) << log;
    EXPECT_EQ(log.find("Modbus timeout"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Lines, DriveScanOnEachLineTest, kEachLine, lineName);

// The search's share done follows the time its tries wait, so that the time taken over the
// share done estimates the whole search. Worked by hand from the line's rules: a read request
// is 88 bits; the answer may start within 30 characters of 11 bits, in whole milliseconds.
TEST(DriveScanProgress, EachTryWeighsTheTimeItWaits) {
    const struct {
        std::int32_t baud;
        double seconds;
    } tries[] = {
        {9600, 88.0 / 9600 + 0.034},
        {56000, 88.0 / 56000 + 0.005},
        {4800, 88.0 / 4800 + 0.068},
        {1200, 88.0 / 1200 + 0.275},
    };
    double perAddress = 0;
    for (const auto& t : tries) {
        EXPECT_NEAR(vortan::ScanTrySeconds(t.baud), t.seconds, 1e-9) << t.baud;
        perAddress += t.seconds;
    }
    // Every speed at every address: 1:56 of waiting, as a search of an empty line takes.
    EXPECT_NEAR(perAddress * kAddresses, 116.3, 0.1);

    const std::vector<std::int32_t> speeds = vortan::ScanSpeeds(9600);
    ASSERT_EQ(speeds, (std::vector<std::int32_t>{9600, 56000, 4800, 1200}));
    const auto share = [&](std::size_t done) {
        return vortan::ScanShareDone(speeds, kAddresses, done);
    };
    // After each whole pass: the time of the passes so far over the time of all. Counted by
    // tries, the first pass would be a quarter, and 0:10 of it would promise 0:42 in all.
    double passes = 0;
    for (std::size_t pass = 0; pass < speeds.size(); ++pass) {
        passes += tries[pass].seconds;
        EXPECT_NEAR(share((pass + 1) * kAddresses), passes / perAddress, 1e-12) << pass;
    }
    EXPECT_NEAR(share(kAddresses), 0.089, 0.001);
    EXPECT_EQ(share(0), 0.0);
    EXPECT_EQ(share(speeds.size() * kAddresses), 1.0);
    EXPECT_EQ(share(speeds.size() * kAddresses + 7), 1.0);
    // Within a pass each try adds its own speed's time: at 1200 bit/s some fifty 56000 tries.
    const double fast = share(kAddresses + 1) - share(kAddresses);
    const double slow = share(3 * kAddresses + 1) - share(3 * kAddresses);
    EXPECT_NEAR(slow / fast, tries[3].seconds / tries[1].seconds, 1e-6);
    EXPECT_GT(slow / fast, 50);
    // One speed alone counts evenly; no address at all is a search with nothing to do.
    EXPECT_NEAR(vortan::ScanShareDone({4800}, 4, 1), 0.25, 1e-12);
    EXPECT_EQ(vortan::ScanShareDone({4800}, 0, 0), 1.0);
}

TEST_F(DriveScanTest, NothingAnsweringLeavesTheCommsAsTheyWere) {
    // Asked at 9600 only, and at an address no search asks.
    testsupport::DriveSimProcess sim({"--address", "250"});
    ScanRig scan(sim.ptyPath());
    scan.rig().connect(5, 9600);
    LinkObject& link = scan.link();
    HearEveryPass(link, sim);
    QSignalSpy progress(&link, &LinkObject::UpDateProgress);
    // Where the progress stands as the last pass, at 1200 bit/s, starts: three quarters of
    // the tries are done, but little more than a quarter of the time.
    int beforeSlowest = -1;
    QObject::connect(&link, &LinkObject::UpdateStatus, &link, [&](const QString& text) {
        if (text == "Looking for a drive at 1200 bit/s")
            beforeSlowest = link.Progress();
    });

    EXPECT_EQ(scan.scan(), -1);
    EXPECT_EQ(beforeSlowest, static_cast<int>(std::floor(
                                 100 * vortan::ScanShareDone(vortan::ScanSpeeds(9600), kAddresses,
                                                             3 * kAddresses))));
    EXPECT_EQ(beforeSlowest, 28);
    EXPECT_EQ(link.StatusMessage(), "No drive found");
    EXPECT_EQ(ToText(link.Channel().Settings()), "9600,e,8,1");
    EXPECT_TRUE(link.Channel().PortOpen());
    EXPECT_EQ(link.Line().ModbusAddress, 5);
    EXPECT_EQ(link.FoundComms().port, 0);
    EXPECT_EQ(statNumber(sim, "RX"), kAddresses);
    EXPECT_EQ(statNumber(sim, "RXBYTES"), 8 * kAddresses * 4); // 9600, 56000, 4800, 1200
    ASSERT_GT(progress.count(), 0);
    EXPECT_EQ(progress.first()[0].toInt(), 0);
    EXPECT_EQ(progress.last()[0].toInt(), 100);

    const std::string log = scan.rig().logText();
    for (const char* speed : {"9600", "56000", "4800", "1200"})
        EXPECT_NE(log.find(std::string("Looking for a drive at ") + speed + ",e,8,1"),
                  std::string::npos)
            << speed;
    EXPECT_NE(log.find("No drive found"), std::string::npos);
    EXPECT_EQ(log.find("Modbus timeout"), std::string::npos);
}

TEST_F(DriveScanTest, CancelEndsItWithTheLineAsItWas) {
    testsupport::DriveSimProcess sim({"--address", "250"});
    ScanRig scan(sim.ptyPath());
    scan.rig().connect(5, 9600);
    LinkObject& link = scan.link();
    HearEveryPass(link, sim);
    // Cancelled in the 56000 pass: the line has left the operator's speed.
    const auto midSecondPass = static_cast<qint16>(std::floor(
        100 * vortan::ScanShareDone(vortan::ScanSpeeds(9600), kAddresses, kAddresses * 3 / 2)));
    QObject::connect(&link, &LinkObject::UpDateProgress, &link,
                     [&link, midSecondPass](qint16 percent) {
                         if (percent == midSecondPass)
                             link.Cancel();
                     });

    EXPECT_EQ(scan.scan(), -1);
    EXPECT_EQ(link.StatusMessage(), "Find drive cancelled");
    EXPECT_EQ(ToText(link.Channel().Settings()), "9600,e,8,1");
    EXPECT_TRUE(link.Channel().PortOpen());
    EXPECT_EQ(link.Line().ModbusAddress, 5);
    // The 9600 pass whole, the 56000 pass cut short, nothing after. (Of the requests in flight
    // when the port closed, drive-sim reads some at the new speed and loses others: only the
    // bytes tell.)
    const int bytes = statNumber(sim, "RXBYTES");
    EXPECT_GE(bytes, 8 * kAddresses);
    EXPECT_LT(bytes, 8 * kAddresses * 2);
}

TEST_F(DriveScanTest, LostLineEndsItWithThePortsError) {
    QTemporaryDir folder;
    const std::string device = folder.filePath("ttyDrive").toStdString();
    auto sim = std::make_unique<testsupport::DriveSimProcess>(
        std::vector<std::string>{"--link", device, "--address", "250"});
    ScanRig scan(device);
    scan.rig().connect(5, 9600);
    LinkObject& link = scan.link();
    QObject::connect(&link, &LinkObject::UpDateProgress, &link, [&sim](qint16 percent) {
        if (percent == 10 && sim)
            sim.reset();
    });

    EXPECT_EQ(scan.scan(), -1);
    EXPECT_EQ(link.StatusMessage(),
              "Error finding drive - COM port not open - " + device + ": the device hung up");
    // The operator's settings stay, wanted open for the polls once the device is back.
    EXPECT_EQ(ToText(link.Channel().Settings()), "9600,e,8,1");
    EXPECT_EQ(link.Line().ModbusAddress, 5);
    EXPECT_TRUE(link.Channel().ReopenWanted());
}

} // namespace
