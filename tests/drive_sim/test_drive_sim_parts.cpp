// The frame reader, the request spacing and the sparse memory.
#include "frame_reader.h"
#include "memory.h"
#include "modbus_rtu.h"
#include "request_spacing.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>

using namespace drivesim;
using Bytes = std::vector<std::uint8_t>;
using Clock = FrameReader::Clock;
using std::chrono::milliseconds;

namespace {

// The builder fills a buffer it is handed, so the vector gets its full length before the call. The
// result is one complete frame, which the reader tests feed whole, in pieces or back to back.
Bytes readRequest() {
    Bytes frame(modbus::kReadRequestLength);
    modbus::buildReadRequest(frame, 1, 40613, 1);
    return frame;
}

// A register is two bytes, so 120 registers carry 240 data bytes. The frame length is computed
// from the same register count, which keeps the byte count in the header and the buffer in step.
Bytes writeRequest(std::size_t registers) {
    const Bytes data(2 * registers, 0x5A);
    Bytes frame(modbus::writeRequestLength(registers));
    modbus::buildWriteRequest(frame, 1, 70002, static_cast<std::uint16_t>(registers), data);
    return frame;
}

} // namespace

// All the feeds here use the same time t, so no silence can mark a frame's end and only the length
// taken from the header can.
TEST(FrameReader, CutsFramesByAnnouncedLength) {
    FrameReader reader;
    const auto t = Clock::now();
    const Bytes read = readRequest();
    const Bytes write = writeRequest(120);
    Bytes both = read;
    both.insert(both.end(), write.begin(), write.end());
    both.insert(both.end(), read.begin(), read.end());
    EXPECT_EQ(reader.feed(both, t), (std::vector<Bytes>{read, write, read}));
    // Nothing may stay behind after the last frame, or it would be taken as the start of the next
    // feed.
    EXPECT_EQ(reader.pending(), 0U);

    // Byte by byte, without a silence in between.
    std::vector<Bytes> frames;
    // Feeding single bytes shows that a frame is given out when its last byte arrives and not
    // before: an early cut would add a second entry to frames.
    for (std::size_t i = 0; i < write.size(); ++i)
        for (auto& f : reader.feed(std::span(write).subspan(i, 1), t))
            frames.push_back(std::move(f));
    EXPECT_EQ(frames, std::vector<Bytes>{write});

    // The longest frame a header can announce still fits.
    Bytes longest(9 + 255, 0x11);
    // With function 16, byte 6 announces the number of data bytes. Seven header bytes, 255 data
    // bytes and two CRC bytes make 264. The CRC bytes are plain filler here, so the cut is
    // expected to rest on length alone.
    longest[1] = 16;
    longest[6] = 255;
    EXPECT_EQ(reader.feed(longest, t), std::vector<Bytes>{longest});
}

TEST(FrameReader, UnknownFunctionEndsAtSilence) {
    FrameReader reader;
    reader.setSilence(FrameReader::silenceFor(9600));
    const auto t = Clock::now();
    // Function 0x2B gives the reader no length to count to, so the bytes are held until the line
    // falls silent.
    const Bytes odd{1, 0x2B, 0x0E, 0x01, 0x00, 0x00};
    EXPECT_TRUE(reader.feed(odd, t).empty());
    ASSERT_TRUE(reader.silenceDeadline());
    // One millisecond is too early, and asking must not disturb the held bytes: the next call
    // still has to return all six.
    EXPECT_FALSE(reader.silence(t + milliseconds(1)));
    // The deadline itself already counts as silence. Once the frame is given out nothing is held,
    // and so there is no deadline either.
    EXPECT_EQ(reader.silence(*reader.silenceDeadline()), odd);
    EXPECT_FALSE(reader.silenceDeadline());
}

TEST(FrameReader, SilenceDropsPartialFrameAndResyncs) {
    FrameReader reader;
    const auto t = Clock::now();
    const Bytes read = readRequest();
    // Five bytes tell the function but not a whole request, so the reader waits for the rest.
    EXPECT_TRUE(reader.feed(std::span(read).first(5), t).empty());
    const auto later = t + FrameReader::kMinSilence + milliseconds(1);
    // No call to silence comes in between: feed has to notice the gap by itself and drop the five
    // old bytes before it takes the new ones. Otherwise the new request would be read as the tail
    // of the old one.
    EXPECT_EQ(reader.feed(read, later), std::vector<Bytes>{read});
    EXPECT_EQ(reader.discardedBytes(), 5U);

    // The same through an explicit silence.
    EXPECT_TRUE(reader.feed(std::span(read).first(3), later).empty());
    // A known function cut short yields no frame, unlike an unknown one, whose bytes are handed
    // over at the silence. The buffer is emptied all the same.
    EXPECT_FALSE(reader.silence(later + FrameReader::kMinSilence));
    EXPECT_EQ(reader.pending(), 0U);
}

TEST(FrameReader, FloodsAndNoiseNeverOverrun) {
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    FrameReader reader;
    auto t = Clock::now();
    for (int round = 0; round < 200; ++round) {
        // Sizes run from 1 to 255 * 40 + 1 = 10201 bytes; the 1 keeps a round from being empty.
        Bytes noise(static_cast<std::size_t>(byte(random)) * 40 + 1);
        for (auto& b : noise)
            b = static_cast<std::uint8_t>(byte(random));
        for (const auto& frame : reader.feed(noise, t))
            EXPECT_LE(frame.size(), FrameReader::kMaxFrame);
        // Strictly less: a full buffer must have been given out or dropped before feed returns.
        EXPECT_LT(reader.pending(), FrameReader::kMaxFrame);
        // Time moves on only after the feed of a round divisible by three. Rounds 1, 2 and 3
        // therefore feed at the same instant, and leftovers of one run into the next before 50 ms
        // pass.
        t += milliseconds(round % 3 == 0 ? 50 : 0);
        if (auto f = reader.silence(t)) {
            EXPECT_LE(f->size(), FrameReader::kMaxFrame);
        }
    }
    // A flood of an unknown function fills the buffer and is thrown away, over and over.
    const Bytes flood(5000, 0x41);
    for (const auto& frame : reader.feed(flood, t + milliseconds(100)))
        EXPECT_LE(frame.size(), FrameReader::kMaxFrame);
    EXPECT_LT(reader.pending(), FrameReader::kMaxFrame);
    // After a silence a valid frame is found again (behind the flood's tail, cut there).
    const Bytes read = readRequest();
    const auto frames = reader.feed(read, t + milliseconds(200));
    // The flood's tail may come out as a frame of its own first, so only the last frame is
    // compared, and back() needs a list that is not empty.
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), read);
}

TEST(FrameReader, SilenceScalesWithSpeed) {
    // 3.5 characters of 11 bits are 38.5 bits: 0.69 ms at 56000 and 4.01 ms at 9600. Both give way
    // to the same lower limit.
    EXPECT_EQ(FrameReader::silenceFor(56000), FrameReader::kMinSilence);
    EXPECT_EQ(FrameReader::silenceFor(9600), FrameReader::kMinSilence);
    // 3.5 characters of 11 bits at 1200 bits/s: 32 ms.
    const double ms =
        std::chrono::duration<double, std::milli>(FrameReader::silenceFor(1200)).count();
    EXPECT_NEAR(ms, 32.08, 0.1);
}

TEST(SparseMemory, ErasedLazyAndWrapping) {
    SparseMemory memory;
    EXPECT_EQ(memory.read(0x123456), 0xFF);
    memory.write(0x123456, 0xFF);
    EXPECT_EQ(memory.pagesInUse(), 0U) << "writing the erased value allocated";
    const Bytes data{1, 2, 3, 4};
    // The write wraps at 24 bits: 1 and 2 land at 0xFFFFFE and 0xFFFFFF, 3 and 4 at 0x000000 and
    // 0x000001. That touches the last page and the first, hence two pages.
    memory.write(0xFFFFFE, data);
    EXPECT_EQ(memory.read(0xFFFFFF), 2);
    EXPECT_EQ(memory.read(0x000001), 4);
    EXPECT_EQ(memory.read(0x1000001), 4) << "addresses are 24 bits";
    EXPECT_EQ(memory.pagesInUse(), 2U);
    // Both ends of an erase belong to the range, so equal ends blank one byte and leave its
    // neighbour alone.
    memory.erase(0xFFFFFF, 0xFFFFFF);
    EXPECT_EQ(memory.read(0xFFFFFE), 1);
    EXPECT_EQ(memory.read(0xFFFFFF), 0xFF);
    // Erasing the whole range gives the pages back rather than filling them with 0xFF.
    memory.erase(0, 0xFFFFFF);
    EXPECT_EQ(memory.pagesInUse(), 0U);
}

// Gives a test its own folder, made when the fixture object is built and removed with its contents
// in TearDown.
class MemoryFile : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const char* name) const { return (dir_ / name).string(); }

private:
    // The process id keeps test programs running side by side apart. Tests within one process
    // share the name, one after the other.
    std::filesystem::path dir_ = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("drive-sim-memory-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
};

TEST_F(MemoryFile, SaveAndLoadRoundTrip) {
    SparseMemory memory;
    memory.write(0x000000, Bytes{0x00, 0x01});
    // The middle byte is the erased value and sits between two that are not, at 0x20000, so the
    // file must keep its neighbours at their addresses.
    memory.write(0x01FFFF, Bytes{0xAB, 0xFF, 0xCD});
    memory.write(0xFFFFFF, 0x7E);
    ASSERT_EQ(memory.save(path("m.txt")), "");
    SparseMemory loaded;
    ASSERT_EQ(loaded.load(path("m.txt")), "");
    for (std::uint32_t a : {0x0U, 0x1U, 0x2U, 0x1FFFFU, 0x20000U, 0x20001U, 0xFFFFFFU, 0x5000U})
        EXPECT_EQ(loaded.read(a), memory.read(a)) << std::hex << a;
}

TEST_F(MemoryFile, BadFileIsReportedAndLoadsNothing) {
    // 1000000 is the first address past 24 bits. A write wraps at the end of memory, but a file
    // line that would do so, such as two bytes from FFFFFF, is refused.
    const std::vector<std::pair<const char*, const char*>> files{
        {"no header", "000000: 01\n"},
        {"bad address", "drive-sim memory 1\nXYZ: 01\n"},
        {"address too large", "drive-sim memory 1\n1000000: 01\n"},
        {"bad byte", "drive-sim memory 1\n000000: 01 0G\n"},
        {"half a byte", "drive-sim memory 1\n000000: 01 0\n"},
        {"runs off the end", "drive-sim memory 1\nFFFFFF: 01 02\n"},
        {"no colon", "drive-sim memory 1\n000000 01\n"},
        {"empty", ""},
    };
    for (const auto& [name, text] : files) {
        std::ofstream(path("bad.txt"), std::ios::trunc) << text;
        SparseMemory memory;
        // This byte must outlive the failed load. In "bad byte" a good 01 for address 0 comes
        // before the bad digits, so storing bytes while still parsing would show at 0x00.
        memory.write(0x10, 0x42);
        EXPECT_NE(memory.load(path("bad.txt")), "") << name;
        EXPECT_EQ(memory.read(0x10), 0x42) << name;
        EXPECT_EQ(memory.read(0x00), 0xFF) << name << ": half loaded";
    }
    SparseMemory memory;
    EXPECT_NE(memory.load(path("missing.txt")), "");
}

// An erase leaves whole pages blank and parts of others: the file holds only what is not
// blank, loading it replaces the memory, and a blank memory is a header alone.
TEST_F(MemoryFile, ErasedPagesRoundTrip) {
    SparseMemory memory;
    memory.write(0x000000, Bytes(3 * 4096, 0x5A));
    // These 32 bytes run from 0x3FFF0 to 0x4000F, and the erase up to 0x3FFFF takes the first 16.
    // What is left starts at 0x40000, the first data line expected below.
    memory.write(0x03FFF0, Bytes(32, 0x6B));
    memory.write(0x080000, 0x7C);
    memory.erase(0x000000, 0x03FFFF);
    ASSERT_EQ(memory.save(path("m.txt")), "");
    std::ifstream in(path("m.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[1].substr(0, 7), "040000:") << "the erased flash is left out";
    EXPECT_EQ(lines[2].substr(0, 7), "080000:");

    SparseMemory loaded;
    // The file has nothing for this address, so the byte must be gone after the load.
    loaded.write(0x001000, 0x11);
    ASSERT_EQ(loaded.load(path("m.txt")), "");
    for (std::uint32_t a : {0x0U, 0x1000U, 0x2FFFU, 0x3FFFFU, 0x40000U, 0x4000FU, 0x80000U})
        EXPECT_EQ(loaded.read(a), memory.read(a)) << std::hex << a;

    ASSERT_EQ(SparseMemory().save(path("blank.txt")), "");
    std::ifstream blank(path("blank.txt"));
    const std::string text((std::istreambuf_iterator<char>(blank)), {});
    EXPECT_EQ(text, "drive-sim memory 1\n");
    ASSERT_EQ(loaded.load(path("blank.txt")), "");
    EXPECT_EQ(loaded.pagesInUse(), 0U);
}

TEST_F(MemoryFile, SaveReplacesASymbolicLinkInsteadOfWritingThroughIt) {
    std::ofstream(path("target.txt")) << "keep\n";
    std::filesystem::create_symlink(path("target.txt"), path("m.txt"));
    SparseMemory memory;
    memory.write(0x10, 0x42);
    ASSERT_EQ(memory.save(path("m.txt")), "");
    // is_symlink looks at the name itself and does not follow it; the text of the target then
    // shows that nothing was written through the link.
    EXPECT_FALSE(std::filesystem::is_symlink(path("m.txt")));
    std::ifstream target(path("target.txt"));
    const std::string text((std::istreambuf_iterator<char>(target)), {});
    EXPECT_EQ(text, "keep\n");
}

TEST(FrameReader, FramesCarryTheArrivalOfTheirFirstByte) {
    FrameReader reader;
    const auto t = Clock::now();
    const Bytes read = readRequest();
    EXPECT_TRUE(reader.feed(std::span(read).first(3), t).empty());
    // The second feed completes the first frame and brings a whole second one, so the two frames
    // need different start times although they come out of one call.
    Bytes rest(read.begin() + 3, read.end());
    rest.insert(rest.end(), read.begin(), read.end());
    EXPECT_EQ(reader.feed(rest, t + milliseconds(5)), (std::vector<Bytes>{read, read}));
    EXPECT_EQ(reader.frameStarts(), (std::vector<Clock::time_point>{t, t + milliseconds(5)}));

    const Bytes odd{1, 0x2B, 0x0E};
    reader.feed(odd, t + milliseconds(10));
    ASSERT_TRUE(reader.silence(t + milliseconds(100)));
    // The start is the arrival of the odd frame's first byte, not the moment the silence was
    // noticed 90 ms later. The starts of the two earlier frames are no longer listed.
    EXPECT_EQ(reader.frameStarts(), std::vector<Clock::time_point>{t + milliseconds(10)});
}

// Either side of the silence owed after a reply: 3.5 characters of 11 bits (4.01 ms at 9600,
// 2.005 ms at 19200), a fixed 1.75 ms above 19200 even where 3.5 characters are shorter.
TEST(RequestSpacing, EarlyOnlyWithinTheSilenceAfterAReply) {
    using std::chrono::microseconds;
    // The gap runs from the end of the reply to the start of the request. It is negative when the
    // request begins before the reply has ended, which counts as early.
    struct Case {
        std::int64_t gapMicroseconds;
        std::uint32_t baud;
        bool early;
    };
    const Case cases[] = {{3900, 9600, true},   {4100, 9600, false},  {1900, 19200, true},
                          {2100, 19200, false}, {1700, 38400, true},  {1800, 38400, false},
                          {1700, 56000, true},  {1800, 56000, false}, {-500, 56000, true},
                          {30000, 1200, true},  {33000, 1200, false}};
    const auto end = Clock::now();
    RequestSpacing spacing;
    EXPECT_FALSE(spacing.early(end, 9600)) << "no reply before it";
    spacing.replyEnded(end);
    for (const Case& c : cases) {
        const auto gap = microseconds(c.gapMicroseconds);
        const auto early = spacing.early(end + gap, c.baud);
        EXPECT_EQ(early.has_value(), c.early) << c.gapMicroseconds << " us at " << c.baud;
        // When early has a value it must be the measured gap, negative or not; when it has none,
        // value_or makes this line pass.
        EXPECT_EQ(early.value_or(gap), gap);
    }
    // The request below has a gap of zero, which would be early if the reply were still
    // remembered.
    spacing.reset();
    EXPECT_FALSE(spacing.early(end, 9600)) << "a new line";
}
