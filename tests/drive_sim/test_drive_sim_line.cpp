// drive-sim end to end: a real pseudo-terminal, the PC side opened with plain termios.
#include "drive_sim_process.h"
#include "frames.h"
#include "modbus_rtu.h"
#include "pc_port.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace testframes;
using testsupport::DriveSimProcess;

namespace {

const Bytes kIdentityRequest{0x01, 0x03, 0x02, 0x64, 0x00, 0x01, 0xC4, 0x6D};
const Bytes kIdentityReply = withCrc({0x01, 0x03, 0x02, 0x04, 0x01});

std::string statsLine(DriveSimProcess& drive) {
    const auto lines = drive.command("stats");
    return lines.size() == 1 ? lines[0] : std::string("?");
}

// The value after `name` in a "stats" line.
std::string statsField(const std::string& line, const std::string& name) {
    const std::string padded = " " + line + " ";
    const auto at = padded.find(" " + name + " ");
    if (at == std::string::npos)
        return "?";
    const auto from = at + name.size() + 2;
    return padded.substr(from, padded.find(' ', from) - from);
}

std::string hex(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += text.empty() ? "" : " ";
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

} // namespace

TEST(DriveSimLine, AnswersIdentityAndCountsFrames) {
    DriveSimProcess drive;
    PcPort pc(drive.ptyPath(), 9600);
    EXPECT_EQ(pc.transact(kIdentityRequest, kIdentityReply.size()), kIdentityReply);
    const std::string stats = statsLine(drive);
    EXPECT_TRUE(stats.starts_with("RX 1 TX 1 BAUD 9600 RXBYTES 8 TXBYTES 7 LINESEC ")) << stats;
    EXPECT_NEAR(std::stod(statsField(stats, "LINESEC")), 15 * 11.0 / 9600, 1e-6);
}

TEST(DriveSimLine, PcSideClosingAndReopeningKeepsTheLine) {
    DriveSimProcess drive;
    for (int round = 0; round < 3; ++round) {
        PcPort pc(drive.ptyPath(), 9600);
        EXPECT_EQ(pc.transact(kIdentityRequest, kIdentityReply.size()), kIdentityReply);
    }
    // A reply nobody reads is left behind when the PC closes; the drive goes on regardless.
    {
        PcPort pc(drive.ptyPath(), 9600);
        pc.send(kIdentityRequest);
        drive.command("stats");
    }
    PcPort pc(drive.ptyPath(), 9600);
    ::tcflush(pc.fd(), TCIFLUSH);
    EXPECT_EQ(pc.transact(kIdentityRequest, kIdentityReply.size()), kIdentityReply);
}

TEST(PtyPair, CarriesBytesBothWaysAndWaitsForRoom) {
    testsupport::PtyPair pair;
    PcPort pc(pair.slavePath(), 9600);
    pc.send(kIdentityRequest);
    EXPECT_EQ(pair.readMaster(kIdentityRequest.size(), std::chrono::seconds(10)), kIdentityRequest);
    // More than the line buffers hold at once: the write waits for the reader.
    Bytes flood(200'000);
    for (std::size_t i = 0; i < flood.size(); ++i)
        flood[i] = static_cast<std::uint8_t>(i * 7);
    std::thread writer([&] { pair.writeMaster(flood); });
    const Bytes got = pc.receive(flood.size(), std::chrono::seconds(60));
    writer.join();
    EXPECT_EQ(got, flood);
}

TEST(DriveSimLine, IgnoresFramesAtAnotherSpeed) {
    DriveSimProcess drive;
    PcPort pc(drive.ptyPath(), 19200);
    pc.send(kIdentityRequest);
    EXPECT_TRUE(pc.quiet());
    pc.setSpeed(9600);
    EXPECT_EQ(pc.transact(kIdentityRequest, kIdentityReply.size()), kIdentityReply);
}

TEST(DriveSimLine, FollowsSpeedRegisterAfterReplyingAtOldSpeed) {
    DriveSimProcess drive;
    PcPort pc(drive.ptyPath(), 9600);
    const Bytes request = writeRequest(40031, {0x00, 0x08});
    EXPECT_EQ(pc.transact(request, 8), writeReply(40031, 1));
    pc.send(kIdentityRequest);
    EXPECT_TRUE(pc.quiet()) << "answered at the old speed";
    pc.setSpeed(56000);
    EXPECT_EQ(pc.transact(kIdentityRequest, kIdentityReply.size()), kIdentityReply);
    const std::string stats = statsLine(drive);
    EXPECT_TRUE(stats.starts_with("RX 2 TX 2 BAUD 56000 ")) << stats;
    // Each byte counted at the speed it crossed at: the speed write, its reply and the
    // unheard request at 9600, the last exchange at 56000.
    EXPECT_NEAR(std::stod(statsField(stats, "LINESEC")),
                (11 + 8 + 8) * 11.0 / 9600 + (8 + 7) * 11.0 / 56000, 1e-6);
}

TEST(DriveSimLine, CannotFollowAboveMaxBaudAndStaysAtOldSpeed) {
    DriveSimProcess drive({"--max-baud", "38400"});
    PcPort pc(drive.ptyPath(), 9600);
    EXPECT_EQ(pc.transact(writeRequest(40031, {0x00, 0x08}), 8), writeReply(40031, 1));
    pc.setSpeed(56000);
    pc.send(kIdentityRequest);
    EXPECT_TRUE(pc.quiet()) << "answered at a speed above --max-baud";
    pc.setSpeed(9600);
    EXPECT_EQ(pc.transact(kIdentityRequest, kIdentityReply.size()), kIdentityReply);
    // Speeds up to the limit are followed.
    EXPECT_EQ(pc.transact(writeRequest(40031, {0x00, 0x04}), 8), writeReply(40031, 1));
    pc.setSpeed(38400);
    EXPECT_EQ(pc.transact(kIdentityRequest, kIdentityReply.size()), kIdentityReply);
}

TEST(DriveSimLine, EchoesRequestBeforeReply) {
    DriveSimProcess drive({"--echo"});
    PcPort pc(drive.ptyPath(), 9600);
    Bytes expected = kIdentityRequest;
    expected.insert(expected.end(), kIdentityReply.begin(), kIdentityReply.end());
    EXPECT_EQ(pc.transact(kIdentityRequest, expected.size()), expected);
}

TEST(DriveSimLine, UnknownFunctionAnsweredAfterSilence) {
    DriveSimProcess drive;
    PcPort pc(drive.ptyPath(), 9600);
    EXPECT_EQ(pc.transact(withCrc({0x01, 0x2B, 0x0E, 0x01, 0x00}), 5), exceptionReply(0x2B, 1));
    // The line is in step again afterwards.
    EXPECT_EQ(pc.transact(kIdentityRequest, kIdentityReply.size()), kIdentityReply);
}

TEST(DriveSimLine, RefusesBadOptions) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--bogus"},
                                                 {"--baud", "fast"},
                                                 {"--address", "0"},
                                                 {"--free", "0x1000"},
                                                 {"--link"},
                                                 {"--accepted", "10"},
                                                 {"--hw-range", "10:300"},
                                                 {"--erase-time", "-1"},
                                                 {"--erase-time", "soon"},
                                                 {"--flash", "0x100:0x10"},
                                                 {"--silent-after", "x"},
                                                 {"--names", "/nonexistent/names.txt"}})
        EXPECT_THROW(DriveSimProcess{args}, std::runtime_error) << args[0];
}

TEST(DriveSimLine, InjectedFaults) {
    DriveSimProcess drive;
    PcPort pc(drive.ptyPath(), 9600);
    const auto next = [&] { return pc.transact(kIdentityRequest, kIdentityReply.size()); };

    drive.command("drop 2");
    pc.send(kIdentityRequest);
    EXPECT_TRUE(pc.quiet());
    pc.send(kIdentityRequest);
    EXPECT_TRUE(pc.quiet());
    EXPECT_EQ(next(), kIdentityReply);

    drive.command("badcrc 1");
    const Bytes corrupt = next();
    ASSERT_EQ(corrupt.size(), kIdentityReply.size());
    EXPECT_TRUE(std::equal(corrupt.begin(), corrupt.end() - 2, kIdentityReply.begin()));
    EXPECT_FALSE(modbus::crcOk(corrupt));

    drive.command("busy 1");
    EXPECT_EQ(pc.transact(kIdentityRequest, 5), withCrc({0x01, 0x83, 0x06}));
    drive.command("exception 4 1");
    EXPECT_EQ(pc.transact(kIdentityRequest, 5), withCrc({0x01, 0x83, 0x04}));

    drive.command("noise 12");
    const Bytes noise = pc.transact(kIdentityRequest, 12);
    EXPECT_EQ(noise.size(), 12U);
    EXPECT_TRUE(pc.quiet()) << "noise longer than asked";

    drive.command("reply 01 03 02 AB");
    EXPECT_EQ(pc.transact(kIdentityRequest, 4), (Bytes{0x01, 0x03, 0x02, 0xAB}));

    drive.command("silent on");
    pc.send(kIdentityRequest);
    EXPECT_TRUE(pc.quiet());
    drive.command("silent off");
    EXPECT_EQ(next(), kIdentityReply);
}

TEST(DriveSimLine, MemoryWindowAndControlCommands) {
    DriveSimProcess drive;
    PcPort pc(drive.ptyPath(), 9600);
    EXPECT_EQ(pc.transact(writeRequest(70001, {0x00, 0x01, 0x23, 0x45}), 8), writeReply(70001, 2));
    EXPECT_EQ(pc.transact(writeRequest(70002, {0xDE, 0xAD, 0xBE, 0xEF}), 8), writeReply(70002, 2));
    EXPECT_EQ(drive.command("mem 0x12345 5"), std::vector<std::string>{"MEM DE AD BE EF FF"});

    drive.command("set 40613 0x0105");
    EXPECT_EQ(drive.command("get 40613"), std::vector<std::string>{"VALUE 261"});
    EXPECT_EQ(pc.transact(readRequest(40231, 1), 5), withCrc({0x01, 0x83, 0x02}));
    EXPECT_THROW(drive.command("frobnicate"), std::runtime_error);
    EXPECT_THROW(drive.command("notify rxbytes"), std::runtime_error);
    EXPECT_THROW(drive.command("notify txbytes 1"), std::runtime_error);

    // The bytes heard reported once they reach a count: at once when they have, else when
    // the request that reaches it comes in.
    drive.command("notify rxbytes 16");
    EXPECT_EQ(drive.waitEvent("RXBYTES", std::chrono::seconds(10)),
              "EVENT RXBYTES 34"); // 13 + 13 + 8
    drive.command("notify rxbytes 42");
    pc.send(readRequest(40001, 1));
    EXPECT_EQ(drive.waitEvent("RXBYTES", std::chrono::seconds(10)), "EVENT RXBYTES 42");

    // A request to one register, after others to it, reported even when a fault takes it.
    EXPECT_EQ(pc.receive(7, std::chrono::seconds(10)).size(), 7U); // the last read's reply
    drive.command("notify at 70002 after 1");
    drive.command("drop 1 at 70002 after 1");
    EXPECT_EQ(pc.transact(readRequest(70002, 1), 7), readReply({0xFF, 0xFF}));
    EXPECT_EQ(pc.transact(readRequest(40001, 1), 7).size(), 7U); // another register
    EXPECT_FALSE(drive.takeEvent("REQUEST"));
    pc.send(readRequest(70002, 1));
    EXPECT_TRUE(pc.quiet());
    // Printed before the reply would have gone out: there by now, without waiting.
    EXPECT_EQ(drive.takeEvent("REQUEST"), "EVENT REQUEST 70002");
    EXPECT_FALSE(drive.takeEvent("REQUEST"));
    EXPECT_THROW(drive.command("notify at"), std::runtime_error);
    EXPECT_THROW(drive.command("notify at 70002 after"), std::runtime_error);
}

TEST(DriveSimLine, LineTimeHoldsReplyBack) {
    DriveSimProcess drive({"--line-time", "--baud", "2400"});
    PcPort pc(drive.ptyPath(), 2400);
    // 125 registers: a 255-byte reply, 1.17 s at 2400 bits/s and 11 bits per byte.
    const auto start = std::chrono::steady_clock::now();
    const Bytes reply = pc.transact(readRequest(40001, 125), 255);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply.size(), 255U);
    EXPECT_GE(elapsed, std::chrono::milliseconds(1100));
}

// Replies held back by a USB adapter's latency timer still reach the PC whole and in order,
// with and without the emulated line.
TEST(DriveSimLine, UsbLatencyDeliversRepliesWhole) {
    for (const bool lineTime : {false, true}) {
        SCOPED_TRACE(lineTime ? "--line-time" : "no line time");
        std::vector<std::string> args{"--usb-latency", "16"};
        if (lineTime)
            args.emplace_back("--line-time");
        DriveSimProcess drive(args);
        PcPort pc(drive.ptyPath(), 9600);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(pc.transact(kIdentityRequest, kIdentityReply.size()), kIdentityReply);
        EXPECT_TRUE(statsLine(drive).starts_with("RX 3 TX 3 "));
    }
}

// A request crosses the line before the drive takes it, then the reply crosses back.
TEST(DriveSimLine, LineTimeCoversRequestAndReply) {
    DriveSimProcess drive({"--line-time"});
    PcPort pc(drive.ptyPath(), 9600);
    const Bytes request = writeRequest(70002, Bytes(240, 0x5A));
    ASSERT_EQ(request.size(), 249U);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pc.transact(request, 8), writeReply(70002, 120));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // 249 + 8 bytes of 11 bits at 9600 bits/s: 294.5 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(290));
    const std::string stats = statsLine(drive);
    EXPECT_EQ(statsField(stats, "RXBYTES"), "249");
    EXPECT_EQ(statsField(stats, "TXBYTES"), "8");
    EXPECT_NEAR(std::stod(statsField(stats, "LINESEC")), 257 * 11.0 / 9600, 1e-6);
}

// Frames at another speed are noise to the drive, and a line does not carry them at its speed:
// they take none of its line time. After writes at 56000 bit/s that would take 73 s at the
// drive's 1200, a request at 1200 is answered after its own and its reply's line time (137 ms),
// within the usual wait for a reply; the writes were not executed.
TEST(DriveSimLine, FramesAtAnotherSpeedTakeNoneOfTheDrivesLineTime) {
    DriveSimProcess drive({"--line-time", "--baud", "1200"});
    PcPort pc(drive.ptyPath(), 56000);
    const Bytes write = writeRequest(70002, Bytes(240, 0x5A));
    constexpr std::size_t kWrites = 32;
    for (std::size_t i = 0; i < kWrites; ++i)
        pc.send(write);
    const std::string burst = std::to_string(kWrites * write.size()); // 7968 bytes
    // Heard and judged at 56000 before the PC side moves.
    drive.command("notify rxbytes " + burst);
    EXPECT_EQ(drive.waitEvent("RXBYTES"), "EVENT RXBYTES " + burst);

    pc.setSpeed(1200);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(pc.transact(kIdentityRequest, kIdentityReply.size()), kIdentityReply) << i;
    const std::string stats = statsLine(drive);
    EXPECT_TRUE(stats.starts_with("RX 2 TX 2 BAUD 1200 ")) << stats;
    EXPECT_EQ(statsField(stats, "WRITES"), "0");
    EXPECT_EQ(statsField(stats, "MEMWRITES"), "0");
    EXPECT_NEAR(std::stod(statsField(stats, "LINESEC")),
                std::stod(burst) * 11 / 56000 + 2 * 15 * 11.0 / 1200, 1e-6);
}

// An erase takes the programs with the flash, those the drive started with and one registered:
// 40152 reads 1, a drive without programs, as the link server counts them.
TEST(DriveSimLine, EraseLeavesNoPrograms) {
    DriveSimProcess drive({"--erase-time", "0"});
    PcPort pc(drive.ptyPath(), 9600);
    EXPECT_EQ(pc.transact(writeRequest(70005, {0x00, 0x10, 0x01, 0x00}), 8), writeReply(70005, 2));
    EXPECT_EQ(pc.transact(readRequest(40152, 1), 7), readReply({0, 5}));
    EXPECT_EQ(pc.transact(writeRequest(70004, {0, 1}), 8), writeReply(70004, 1));
    EXPECT_EQ(pc.transact(readRequest(40152, 1), 7), readReply({0, 1}));
    EXPECT_EQ(drive.command("get 40152"), std::vector<std::string>{"VALUE 1"});
}

// A request sent as soon as the reply is in starts within the silence owed after it (16 ms at
// 2400 bit/s, far more than the PC side takes to send again) and is counted and logged; one
// sent after a longer wait is not. On an emulated line the reply ends when its last byte is
// due, otherwise when it was written.
TEST(DriveSimLine, CountsRequestsThatStartWithinTheSilenceAfterAReply) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("drive-sim-early-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string log = (dir / "frames.log").string();
    for (const bool lineTime : {false, true}) {
        SCOPED_TRACE(lineTime ? "--line-time" : "no line time");
        std::vector<std::string> args{"--baud", "2400", "--log", log};
        if (lineTime)
            args.emplace_back("--line-time");
        DriveSimProcess drive(args);
        PcPort pc(drive.ptyPath(), 2400);
        const auto identity = [&] { return pc.transact(kIdentityRequest, kIdentityReply.size()); };
        ASSERT_EQ(identity(), kIdentityReply); // the first request has no reply before it
        ASSERT_EQ(identity(), kIdentityReply);
        EXPECT_EQ(drive.stat("EARLY"), "1");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(identity(), kIdentityReply);
        EXPECT_EQ(drive.stat("EARLY"), "1");
        drive.stop();
        std::ifstream in(log);
        int marked = 0;
        for (std::string line; std::getline(in, line);)
            marked += line.find(" RX ") != std::string::npos &&
                      line.find("(early: ") != std::string::npos;
        EXPECT_EQ(marked, 1);
    }
    std::filesystem::remove_all(dir);
}

TEST(DriveSimLine, FallsSilentForGoodAfterNAnswers) {
    DriveSimProcess drive({"--silent-after", "2"});
    PcPort pc(drive.ptyPath(), 9600);
    EXPECT_EQ(pc.transact(kIdentityRequest, kIdentityReply.size()), kIdentityReply);
    EXPECT_EQ(pc.transact(kIdentityRequest, kIdentityReply.size()), kIdentityReply);
    for (int i = 0; i < 2; ++i) {
        pc.send(kIdentityRequest);
        EXPECT_TRUE(pc.quiet()) << "answered after falling silent";
    }
    EXPECT_TRUE(statsLine(drive).starts_with("RX 4 TX 2 "));
}

// The loader is deaf to Modbus and to other bytes, wakes on a zero byte, takes the stream and
// starts the download program at address 10; its end restarts the firmware at --address.
TEST(DriveSimLine, BootstrapLoaderThenDownloadProgramThenFirmware) {
    DriveSimProcess drive({"--bootstrap", "--address", "3", "--erase-time", "0"});
    PcPort pc(drive.ptyPath(), 9600);
    pc.send(readRequest(40613, 1, 10));
    EXPECT_TRUE(pc.quiet()) << "the loader answered a Modbus frame";
    pc.send(Bytes{0x55});
    EXPECT_TRUE(pc.quiet()) << "the loader answered 0x55";
    EXPECT_EQ(pc.transact(Bytes{0x00}, 1), Bytes{0xC5});

    Bytes stream(1824);
    for (std::size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<std::uint8_t>(i * 7 + 1);
    pc.send(stream);
    EXPECT_EQ(drive.waitEvent("BOOTSTRAP"), "EVENT BOOTSTRAP 1824 BYTES");
    EXPECT_EQ(drive.command("bootstream"), std::vector<std::string>{"BOOTSTREAM " + hex(stream)});

    EXPECT_EQ(pc.transact(readRequest(40613, 1, 10), 5), exceptionReply(3, 2, 10));
    EXPECT_EQ(pc.transact(writeRequest(70004, {0, 1}, 10), 8), writeReply(70004, 1, 10));
    EXPECT_EQ(pc.transact(writeRequest(70004, {0, 1}, 10), 5), exceptionReply(16, 2, 10));
    EXPECT_EQ(pc.transact(writeRequest(40031, {0, 8}, 10), 8), writeReply(40031, 1, 10));
    pc.setSpeed(56000);
    EXPECT_EQ(pc.transact(writeRequest(70001, {0, 0, 0, 0x20}, 10), 8), writeReply(70001, 2, 10));
    EXPECT_EQ(pc.transact(writeRequest(70002, {0xDE, 0xAD}, 10), 8), writeReply(70002, 1, 10));
    EXPECT_EQ(pc.transact(writeRequest(70006, {0, 1}, 10), 8), writeReply(70006, 1, 10));
    EXPECT_EQ(drive.waitEvent("RESTART"), "EVENT RESTART 9600");

    pc.setSpeed(9600);
    EXPECT_EQ(pc.transact(readRequest(40613, 1, 3), 7), withCrc({0x03, 0x03, 0x02, 0x04, 0x01}));
    EXPECT_EQ(drive.command("mem 0x1F 4"), std::vector<std::string>{"MEM FF DE AD FF"});
}

TEST(DriveSimLine, MemoryFileSurvivesRestartAndBadFileIsRefused) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("drive-sim-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "memory.txt").string();
    {
        DriveSimProcess drive({"--memory-file", file});
        drive.command("poke 0xABCDE 01 02 03");
        EXPECT_EQ(drive.stop(), 0);
    }
    {
        DriveSimProcess drive({"--memory-file", file});
        EXPECT_EQ(drive.command("mem 0xABCDD 5"), std::vector<std::string>{"MEM FF 01 02 03 FF"});
    }
    std::ofstream(file) << "drive-sim memory 1\n0ABCDE: 01 0\n";
    EXPECT_THROW(DriveSimProcess({"--memory-file", file}), std::runtime_error);
    std::filesystem::remove_all(dir);
}

TEST(DriveSimLine, LinkPointsAtSlave) {
    const auto link =
        std::filesystem::temp_directory_path() / ("drive-sim-link-" + std::to_string(::getpid()));
    {
        DriveSimProcess drive({"--link", link.string()});
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), drive.ptyPath());
        PcPort pc(link.string(), 9600);
        EXPECT_EQ(pc.transact(kIdentityRequest, kIdentityReply.size()), kIdentityReply);
    }
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
}

// The demo's name list read over the line, a program registered with its event, and a stats
// line that shows no memory write happened.
TEST(DriveSimLine, DemoNamesAndRegistration) {
    DriveSimProcess drive({"--names", DEMO_NAMES});
    PcPort pc(drive.ptyPath(), 9600);
    EXPECT_EQ(pc.transact(readRequest(70014, 1), 7), readReply({0, 6}));
    EXPECT_EQ(pc.transact(readRequest(70005, 1), 11), readReply({0, 21, 0, 0, 0, 6}));
    EXPECT_EQ(pc.transact(readRequest(70016, 0), 13),
              readReply({'P', 'i', 'd', 'T', 'r', 'i', 'm', 0}));
    EXPECT_EQ(pc.transact(readRequest(70008, 20), 14),
              readReply({'R', 'u', 'n', 'H', 'o', 'u', 'r', 's', 0}));

    EXPECT_EQ(pc.transact(writeRequest(70005, {0x00, 0x10, 0x01, 0x00}), 8), writeReply(70005, 2));
    EXPECT_EQ(drive.waitEvent("REGISTER"), "EVENT REGISTER 0x00011000");
    EXPECT_EQ(drive.command("registrations"), std::vector<std::string>{"REGISTRATIONS 0x00011000"});
    EXPECT_EQ(pc.transact(readRequest(40152, 1), 7), readReply({0, 5}));
    EXPECT_EQ(statsField(statsLine(drive), "MEMWRITES"), "0");
}
