// The Modbus master and drive-info against the virtual drive.
#include "drive_sim_process.h"
#include "library.h"
#include "port_map_env.h"
#include "raw_pty.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace serial_line_test {
namespace {

using namespace std::chrono_literals;
using testsupport::DriveSimProcess;

// About half a second at any speed: the drive answers in a few milliseconds, but a loaded
// machine may take its time to run it.
int32_t generousExtra(int32_t baud) {
    // At 9600 this gives 480 extra characters of 11 bits, 5280 bits or 0.55 s. Dividing the speed
    // keeps that time about the same from 2400 to 56000.
    return baud / 20;
}

class Drive : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test calls through the null
    // pointers of a library that did not load.
    void SetUp() override { ASSERT_TRUE(lib); }

    int32_t open(int32_t baud = 9600) { return lib.MODBUS_OPEN(1, baud, 2, generousExtra(baud)); }

    // The vector is cut to the count the library reports, so an answer with too few values fails
    // the caller's comparison even when the result is 0.
    std::vector<uint16_t> read(int32_t channel, int32_t reg, int32_t count, int32_t expected = 0) {
        std::vector<uint16_t> values(static_cast<std::size_t>(count));
        uint16_t counter = 0;
        EXPECT_EQ(lib.MODBUS_READ(channel, 1, reg, count, values.data(), &counter), expected)
            << "register " << reg;
        values.resize(counter);
        return values;
    }

    // The order matters: path needs the running drive's pty name, and destruction goes the other
    // way, so the library is released before the path and the drive go.
    DriveSimProcess drive{{"--line-time"}};
    PortPath path{1, drive.ptyPath()};
    Library lib;
};

TEST_F(Drive, ReadsTheIdentityRegisters) {
    const int32_t channel = open();
    ASSERT_GE(channel, 0);
    EXPECT_EQ(read(channel, 40613, 1), std::vector<uint16_t>{0x0401});
    EXPECT_EQ(read(channel, 40230, 2), (std::vector<uint16_t>{400, 125}));
    EXPECT_EQ(read(channel, 40140, 2), (std::vector<uint16_t>{21, 10}));
    EXPECT_EQ(read(channel, 40152, 1), std::vector<uint16_t>{4});
    lib.MODBUS_CLOSE(channel);
}

TEST_F(Drive, HoldingRegistersRoundTripThroughBothInterfaces) {
    const int32_t channel = open();
    ASSERT_GE(channel, 0);
    std::vector<uint16_t> written(100);
    // Starts near the top of the range so that both bytes carry data: written[1] is 0xFF03 =
    // 65283. From i = 86 on the sum passes 0xFFFF and the cast wraps it, 0xFF00 + 258 becoming 2.
    for (std::size_t i = 0; i < written.size(); ++i)
        written[i] = static_cast<uint16_t>(0xFF00 + i * 3);
    EXPECT_EQ(lib.MODBUS_WRITE(channel, 1, 40300, 100, written.data()), 0);
    EXPECT_EQ(read(channel, 40300, 100), written);
    // Asks the drive itself, past the Modbus line, so that a matching error in the library's write
    // and read could not hide.
    EXPECT_EQ(drive.command("get 40301"), std::vector<std::string>{"VALUE 65283"});

    // The polled interface, as a caller with its own loop uses it.
    std::vector<uint16_t> values(2);
    // The array and the counter must outlive the polling below, since the library fills them in
    // when the answer has come, not in this call.
    uint16_t counter = 0;
    ASSERT_EQ(lib.MODBUS_READ_NWAIT(channel, 1, 40300, 2, values.data(), &counter), 0);
    int32_t result = -3;
    const auto end = std::chrono::steady_clock::now() + 30s;
    // -3 means the answer is not complete yet; anything else ends the loop. The 30 s limit keeps a
    // library that never finishes from hanging the test, and then result is still -3 and fails the
    // check.
    while ((result = lib.MODBUS_WAIT(channel)) == -3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(counter, 2);
    EXPECT_EQ(values, (std::vector<uint16_t>{0xFF00, 0xFF03}));
    lib.MODBUS_CLOSE(channel);
}

// 125 registers are the most the drive takes in one frame.
TEST_F(Drive, MemoryWindowRoundTripInTheLargestFrames) {
    const int32_t channel = open();
    ASSERT_GE(channel, 0);
    const uint16_t pointer[] = {0x01, 0x2345}; // address 0x012345: page, then offset
    std::array<uint16_t, 125> written{};
    // The low byte is the complement of the high one, so swapped bytes or shifted registers show
    // up: i = 0 gives 00 FF and i = 1 gives 01 FE, the four bytes expected from mem.
    for (std::size_t i = 0; i < written.size(); ++i)
        written[i] = static_cast<uint16_t>((i << 8) | (0xFF - i));
    EXPECT_EQ(lib.MODBUS_WRITE(channel, 1, 70001, 2, pointer), 0);
    EXPECT_EQ(lib.MODBUS_WRITE(channel, 1, 70002, 125, written.data()), 0);
    // The window stores the bytes in the order sent, each register's high byte first.
    EXPECT_EQ(drive.command("mem 0x12345 4"), std::vector<std::string>{"MEM 00 FF 01 FE"});

    // Sets the pointer again so that the read starts at 0x012345 and not where the write left the
    // window.
    EXPECT_EQ(lib.MODBUS_WRITE(channel, 1, 70001, 2, pointer), 0);
    const std::vector<uint16_t> back = read(channel, 70002, 125);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), written.begin(), written.end()));
    // The same register now yields another value: the window moved on past the 125 registers just
    // read, so this word lies behind the written block.
    EXPECT_EQ(read(channel, 70002, 1), std::vector<uint16_t>{0xFFFF}) << "erased beyond";
    lib.MODBUS_CLOSE(channel);
}

TEST_F(Drive, ExceptionsAndFaultsOfTheDrive) {
    const int32_t channel = open();
    ASSERT_GE(channel, 0);
    struct Case {
        const char* command; // prepares the next request; empty for none
        int32_t reg;
        int32_t result;
    };
    // The order counts. The commands ending in 1 spoil a single reply, while silence lasts until
    // it is switched off, which is why the last entry expects 0 again. Positive results are the
    // exception codes of the drive, -1 means no usable answer.
    const Case cases[] = {
        {"", 69000, 2}, // outside the register map
        {"busy 1", 40613, 6},     {"exception 4 1", 40613, 4}, {"drop 1", 40613, -1},
        {"badcrc 1", 40613, -1},  {"noise 40", 40613, -1},     {"reply 01 03", 40613, -1},
        {"silent on", 40613, -1}, {"silent off", 40613, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The first case needs no preparation: the register number alone provokes the exception.
        if (*c.command != '\0')
            drive.command(c.command);
        uint16_t value = 0;
        EXPECT_EQ(lib.MODBUS_READ(channel, 1, c.reg, 1, &value, nullptr), c.result);
    }
    EXPECT_EQ(read(channel, 40613, 1), std::vector<uint16_t>{0x0401}) << "the line recovered";

    // Another slave's requests and broadcasts get no answer; a broadcast is still carried out.
    uint16_t value = 0;
    EXPECT_EQ(lib.MODBUS_READ(channel, 2, 40613, 1, &value, nullptr), -1);
    const uint16_t broadcast[] = {1234};
    // The result is -1 although the write succeeds, because no slave answers address 0. The
    // drive's own get command is what proves that the value arrived.
    EXPECT_EQ(lib.MODBUS_WRITE(channel, 0, 40400, 1, broadcast), -1);
    EXPECT_EQ(drive.command("get 40400"), std::vector<std::string>{"VALUE 1234"});
    lib.MODBUS_CLOSE(channel);
}

TEST_F(Drive, ChannelFollowsTheDrivesSpeedChange) {
    int32_t channel = open(9600);
    ASSERT_GE(channel, 0);
    EXPECT_EQ(lib.MODBUS_OPEN(1, 56000, 2, 0), -1) << "the port is open at another speed";
    // Register 40031 takes a code and not the speed itself; 8 stands for 56000. The drive confirms
    // at 9600 and changes over afterwards, so this write still returns 0 and the next read at 9600
    // fails.
    const uint16_t code56000[] = {8};
    EXPECT_EQ(lib.MODBUS_WRITE(channel, 1, 40031, 1, code56000), 0) << "answered at the old speed";
    uint16_t value = 0;
    EXPECT_EQ(lib.MODBUS_READ(channel, 1, 40613, 1, &value, nullptr), -1)
        << "the drive listens at 56000 now";

    // The channel has to be closed first, since an open port refuses a second open at another
    // speed, as shown above.
    lib.MODBUS_CLOSE(channel);
    const int32_t reopened = open(56000);
    EXPECT_EQ(reopened, channel) << "the closed record is reused";
    EXPECT_EQ(read(reopened, 40613, 1), std::vector<uint16_t>{0x0401});
    lib.MODBUS_CLOSE(reopened);
}

TEST(DriveSpeeds, EverySpeedTheDriveKnows) {
    for (const int32_t baud : {2400, 4800, 9600, 19200, 38400, 56000}) {
        SCOPED_TRACE(baud);
        // A fresh drive and a fresh library for each speed, so no channel or setting carries over.
        // With the echo on, the library must get past its own request to find the answer.
        DriveSimProcess drive({"--baud", std::to_string(baud), "--line-time", "--echo"});
        PortPath path{1, drive.ptyPath()};
        Library lib;
        const int32_t channel = lib.MODBUS_OPEN(1, baud, 2, generousExtra(baud));
        // A fatal check ends the whole test, so the speeds after a failing one are not tried.
        ASSERT_GE(channel, 0);
        std::array<uint16_t, 2> values{};
        EXPECT_EQ(lib.MODBUS_READ(channel, 1, 40230, 2, values.data(), nullptr), 0);
        EXPECT_EQ(values, (std::array<uint16_t, 2>{400, 125}));
        lib.MODBUS_CLOSE(channel);
    }
}

// Runs the program through the shell with its error output merged in, so messages such as "no
// answer" can be searched for too. The exit code is -1 when the pipe cannot be opened or the
// program did not exit normally.
std::string runDriveInfo(const std::string& arguments, int& exitCode) {
    std::string output;
    FILE* pipe =
        ::popen((std::string(TESMARK_BIN_DIR) + "/drive-info " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        exitCode = -1;
        return output;
    }
    char buffer[256];
    // Lines longer than 255 characters arrive in several pieces and are joined again here. Reading
    // to the end before pclose lets the program finish its output.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    const int status = ::pclose(pipe);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

TEST(DriveInfo, ShowsTheDriveAndFailsWithoutOne) {
    // Values that show how the program formats them: the current is in tenths of an ampere, so 75
    // must appear as 7.5 A, and the high byte of 0x0605 is the drive type 6.
    DriveSimProcess drive(
        {"--address", "3", "--identity", "0x0605", "--current", "75", "--programs", "0"});
    PortPath path{1, drive.ptyPath()};
    int exitCode = -1;
    const std::string shown = runDriveInfo("1 9600 3", exitCode);
    EXPECT_EQ(exitCode, 0) << shown;
    for (const char* text : {"0x0605 (drive type 6)", "7.5 A, 400 V", "system code     2.1",
                             "hardware        1.0", "0 loaded"})
        EXPECT_NE(shown.find(text), std::string::npos) << text << " in\n" << shown;

    // The drive has address 3, so asking for 4 gets silence, which must end in a message and exit
    // code 1.
    EXPECT_EQ(runDriveInfo("1 9600 4", exitCode).find("no answer") != std::string::npos, true);
    EXPECT_EQ(exitCode, 1);
    runDriveInfo("12", exitCode);
    EXPECT_EQ(exitCode, 1) << "port 12 is beyond the master's ports";
    // A speed that is not a number must be turned down as well.
    runDriveInfo("1 fast", exitCode);
    EXPECT_EQ(exitCode, 1);
}

// Another program loading the library finds the port where this one does: through the user's
// map file, at a stable name that links to the line.
TEST(DriveInfo, FindsThePortThroughTheSameMap) {
    DriveSimProcess drive({"--address", "3"});
    PortMapEnv env;
    const std::string link = env.byIdLink(drive.ptyPath(), "usb-FTDI_FT232R_A10K1234-if00-port0");
    // The map is written before the library is loaded and before the program starts, so both find
    // it in place.
    env.writeUserMap("# the bench adapter\nCOM2 = " + link + "\n");
    Library lib;
    std::array<char, 256> device{};
    ASSERT_GT(lib.PORT_DEVICE(2, device.data(), 256, nullptr, 0), 0);
    // The link itself is reported, not the device it points to, so the name stays the one the user
    // wrote.
    EXPECT_EQ(device.data(), link);
    int exitCode = -1;
    // The program is a child of this process and inherits its environment, which is how it comes
    // to the same map.
    const std::string shown = runDriveInfo("2 9600 3", exitCode);
    EXPECT_EQ(exitCode, 0) << shown;
}

} // namespace
} // namespace serial_line_test
