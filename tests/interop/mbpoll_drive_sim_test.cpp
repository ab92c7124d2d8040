// An independent master against our virtual drive: mbpoll, built on libmodbus, reads and writes
// drive-sim's registers. Its printed values are compared with what the drive holds, and the
// bytes it reports sending and receiving (-v) with the frames the drive logged.
#include "drive_sim_process.h"
#include "peers/child_process.h"
#include "peers/socat_pair.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct Frame {
    std::string direction; // "RX" or "TX", as the drive sees it
    Bytes bytes;
};

std::optional<std::uint8_t> hexByte(std::string_view text) {
    if (text.size() != 2 || !std::isxdigit(static_cast<unsigned char>(text[0])) ||
        !std::isxdigit(static_cast<unsigned char>(text[1])))
        return std::nullopt;
    return static_cast<std::uint8_t>(std::stoul(std::string(text), nullptr, 16));
}

// Bytes written as a run of "<open>XX<close>" from the start of line; empty unless at least one.
// With wholeLine, anything after the run makes it no frame (a value line "[61]: 5" is none).
Bytes bracketedBytes(const std::string& line, char open, char close, bool wholeLine) {
    Bytes bytes;
    std::size_t i = 0;
    while (i + 4 <= line.size() && line[i] == open && line[i + 3] == close) {
        const auto byte = hexByte(std::string_view(line).substr(i + 1, 2));
        if (!byte)
            break;
        bytes.push_back(*byte);
        i += 4;
    }
    if (wholeLine && line.find_first_not_of(" \t\r", i) != std::string::npos)
        return {};
    return bytes;
}

struct MbpollRun {
    int exitCode = -1;
    std::string output;
    std::vector<std::pair<int, std::uint16_t>> values; // reference, value
    Bytes sent;
    Bytes received;
};

// mbpoll's -v output: its request as "[01][03]...", the answer as "<01><03>...", and each value
// read as "[reference]: value", in decimal or "0x" hexadecimal.
MbpollRun parseMbpoll(const interop::RunResult& result) {
    MbpollRun run{result.exitCode, result.output, {}, {}, {}};
    static const std::regex valueLine(R"(^\[(\d+)\]:\s+(0x[0-9A-Fa-f]+|\d+))");
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, valueLine)) {
            run.values.emplace_back(std::stoi(m[1]),
                                    static_cast<std::uint16_t>(std::stoul(m[2], nullptr, 0)));
        } else if (Bytes sent = bracketedBytes(line, '[', ']', true); !sent.empty()) {
            run.sent = sent;
        } else if (Bytes received = bracketedBytes(line, '<', '>', false); !received.empty()) {
            run.received = received;
        }
    }
    return run;
}

// drive-sim's frame log: "<seconds> RX|TX <hex bytes> [(note)]" per frame.
std::vector<Frame> readFrameLog(const std::string& path) {
    std::vector<Frame> frames;
    std::ifstream log(path);
    std::string line;
    while (std::getline(log, line)) {
        std::istringstream words(line);
        std::string stamp;
        Frame frame;
        if (!(words >> stamp >> frame.direction) ||
            (frame.direction != "RX" && frame.direction != "TX"))
            continue;
        std::string word;
        while (words >> word) {
            const auto byte = hexByte(word);
            if (!byte)
                break;
            frame.bytes.push_back(*byte);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

class MbpollDriveSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!interop::onPath("mbpoll"))
            GTEST_SKIP() << "mbpoll is not installed";
        drive_.emplace(std::vector<std::string>{"--log", logPath_});
    }

    // Runs mbpoll once at the drive's power-on speed, with generous time-outs.
    MbpollRun mbpoll(std::vector<std::string> options,
                     const std::vector<std::string>& values = {}) {
        std::vector<std::string> argv{"mbpoll", "-m",   "rtu", "-a", "1", "-b", "9600",
                                      "-P",     "even", "-1",  "-o", "5", "-v"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(drive_->ptyPath());
        if (!values.empty() && values.front().starts_with('-'))
            argv.emplace_back("--");
        argv.insert(argv.end(), values.begin(), values.end());
        return parseMbpoll(interop::run(argv, 60s));
    }

    std::uint16_t driveValue(std::int32_t reg) {
        const std::vector<std::string> lines = drive_->command("get " + std::to_string(reg));
        EXPECT_EQ(lines.size(), 1U);
        if (lines.empty() || !lines[0].starts_with("VALUE "))
            return 0;
        return static_cast<std::uint16_t>(std::stoul(lines[0].substr(6), nullptr, 0));
    }

    // The frames the drive logged since the last call. A control command is answered only after
    // the drive has finished with the frames before it, so the log is complete then.
    std::vector<Frame> newFrames() {
        drive_->command("stats");
        std::vector<Frame> all = readFrameLog(logPath_);
        std::vector<Frame> fresh(all.begin() + static_cast<std::ptrdiff_t>(framesSeen_), all.end());
        framesSeen_ = all.size();
        return fresh;
    }

    // mbpoll's request and the drive's answer are the same bytes on both sides.
    void expectSameBytes(const MbpollRun& run) {
        const std::vector<Frame> frames = newFrames();
        ASSERT_EQ(frames.size(), 2U) << run.output;
        EXPECT_EQ(frames[0].direction, "RX");
        EXPECT_EQ(frames[0].bytes, run.sent);
        EXPECT_EQ(frames[1].direction, "TX");
        EXPECT_EQ(frames[1].bytes, run.received);
    }

    interop::TempFolder folder_;
    std::string logPath_ = folder_.path() + "/frames.log";
    std::optional<testsupport::DriveSimProcess> drive_;
    std::size_t framesSeen_ = 0;
};

TEST_F(MbpollDriveSimTest, ReadsWhatTheDriveHolds) {
    drive_->command("set 40100 0x0000");
    drive_->command("set 40101 0xFFFF");
    drive_->command("set 40102 0x8000");
    drive_->command("set 40103 0x1234");
    newFrames();
    struct Case {
        std::vector<std::string> options;
        std::int32_t firstRegister;
        int count;
    };
    // mbpoll's references start at 1 (register 40001), or at 0 with -0.
    const Case cases[] = {
        {{"-t", "4:hex", "-r", "613"}, 40613, 1},
        {{"-t", "4:hex", "-0", "-r", "612"}, 40613, 1},
        {{"-t", "4", "-r", "230", "-c", "2"}, 40230, 2},
        {{"-t", "4", "-r", "140", "-c", "2"}, 40140, 2},
        {{"-t", "4", "-r", "152"}, 40152, 1},
        {{"-t", "4:hex", "-r", "100", "-c", "4"}, 40100, 4},
        {{"-t", "4:hex", "-r", "1", "-c", "125"}, 40001, 125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "register " << c.firstRegister << ", count " << c.count);
        const MbpollRun run = mbpoll(c.options);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        ASSERT_EQ(run.values.size(), static_cast<std::size_t>(c.count)) << run.output;
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(run.values[static_cast<std::size_t>(i)].second,
                      driveValue(c.firstRegister + i))
                << "register " << c.firstRegister + i;
        expectSameBytes(run);
    }
}

TEST_F(MbpollDriveSimTest, WritesReachTheDrive) {
    struct Case {
        std::vector<std::string> options;
        std::int32_t firstRegister;
        std::vector<std::uint16_t> values;
    };
    std::vector<std::uint16_t> many; // the most libmodbus writes at once
    for (int i = 0; i < 123; ++i)
        many.push_back(static_cast<std::uint16_t>(0x0101 * i + 0x8000 * (i % 2)));
    // Several values make mbpoll use function 16; one value would go out as function 6.
    const Case cases[] = {
        {{"-t", "4", "-r", "200"}, 40200, {0xFFFF, 0x8000, 0x0000, 0x1234}},
        {{"-t", "4", "-0", "-r", "300"}, 40301, {0x0001, 0x7FFF}},
        {{"-t", "4", "-r", "401"}, 40401, many},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "register " << c.firstRegister);
        std::vector<std::string> texts;
        for (std::uint16_t v : c.values)
            texts.push_back(std::to_string(v));
        const MbpollRun run = mbpoll(c.options, texts);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(driveValue(c.firstRegister + static_cast<std::int32_t>(i)), c.values[i])
                << "register " << c.firstRegister + static_cast<std::int32_t>(i);
        expectSameBytes(run);
    }
}

TEST_F(MbpollDriveSimTest, DriveExceptionsReachMbpoll) {
    struct Case {
        const char* what;
        std::string command; // drive-sim control command run first, if any
        std::vector<std::string> options;
        std::vector<std::string> values;
        std::uint8_t function;
        std::uint8_t code;
        std::string message; // libmodbus's text for the exception
    };
    const Case cases[] = {
        {"single write (function 6)", "", {"-r", "200"}, {"5"}, 6, 1, "Illegal function"},
        {"read outside the map", "", {"-r", "60000"}, {}, 3, 2, "Illegal data address"},
        {"busy drive", "busy 1", {"-r", "613"}, {}, 3, 6, "Slave device or server is busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.command.empty())
            drive_->command(c.command);
        const MbpollRun run = mbpoll(c.options, c.values);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_TRUE(run.values.empty());
        ASSERT_GE(run.received.size(), 3U) << run.output;
        EXPECT_EQ(run.received[1], c.function | 0x80);
        EXPECT_EQ(run.received[2], c.code);
        expectSameBytes(run);
    }
}

} // namespace
