// The character-level exports on real pseudo-terminals.
#include "library.h"
#include "process_state.h"
#include "raw_pty.h"

#include <array>
#include <asm/termbits.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace serial_line_test {
namespace {

using namespace std::chrono_literals;

// Port number the fixture maps to its pseudo-terminal. It must differ from 4, 5 and 6, which the
// refused-open test maps to unusable devices.
constexpr int kPort = 3;

// The bytes written at the far end cross the pseudo-terminal asynchronously: the count queued
// at the handle once `count` are in, or what came within five seconds.
int queuedOnceIn(int32_t handle, int count) {
    // Starting at zero matters: a failing ioctl leaves the last count in place, so the caller gets
    // a number too small rather than garbage. FIONREAD only counts the bytes and takes none of
    // them.
    int queued = 0;
    for (int i = 0; i < 5000 && queued < count; ++i) {
        std::this_thread::sleep_for(1ms);
        ::ioctl(handle, FIONREAD, &queued);
    }
    return queued;
}

class SerialPort : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no export is called through a
    // library that did not load.
    void SetUp() override { ASSERT_TRUE(lib); }

    // Inside the fixture this name hides the system call, so a test that wants to go round the
    // library has to write ::open.
    int32_t open(int32_t baud = 9600, int32_t dataBits = 8, int32_t stopBits = 1,
                 int32_t parity = 0) {
        return lib.INITSERIAL(kPort, baud, dataBits, stopBits, parity);
    }

    // Runs fn in a child process and returns its exit code.
    template <typename F> static int inChild(F fn) {
        // The child leaves through _exit, so it runs neither the fixture's destructors nor the
        // test framework's shutdown. An expectation that failed in the child would not reach the
        // parent's results; fn has to report through its return value.
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(fn());
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal gives -1, which no exit code can equal, since those are 0 to
        // 255.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The order of these three members matters. The path needs the slave's name, and destruction
    // runs backwards: the library goes first, then the environment variable, then the terminal.
    RawPty pty;
    PortPath path{kPort, pty.slavePath()};
    Library lib;
};

// Reads the line through termios2 because it carries speeds as plain numbers, so 56000 or 1000000
// can be compared directly. If the ioctl fails, the expectation is recorded and the zeroed struct
// is returned.
termios2 lineOf(int fd) {
    termios2 t{};
    EXPECT_EQ(::ioctl(fd, TCGETS2, &t), 0);
    return t;
}

TEST_F(SerialPort, OpensRawWithoutFlowControlAndClosesCleanly) {
    // The absolute count includes the directory entries and the descriptor used for counting, so
    // only differences between two counts mean anything.
    const int before = openDescriptorCount();
    const int32_t handle = open(9600, 8, 1, 0);
    ASSERT_GE(handle, 0);
    // The handle must be the only descriptor the open adds; a second one kept inside the library
    // would show here.
    EXPECT_EQ(openDescriptorCount(), before + 1);
    EXPECT_NE(::fcntl(handle, F_GETFD) & FD_CLOEXEC, 0)
        << "a child program must not inherit the port";

    const termios2 t = lineOf(handle);
    EXPECT_EQ(t.c_ospeed, 9600U);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0U);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK | ICRNL | ISTRIP), 0U);
    EXPECT_EQ(t.c_oflag & OPOST, 0U);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
    // With VMIN and VTIME both zero a read returns at once with whatever is there, which fits the
    // calls that must not wait.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(lib.ROOMINOUTPUT(handle), 4096);
    EXPECT_EQ(lib.OUTPUT_GONE(handle), 1);

    EXPECT_NE(lib.CLOSESERIAL(handle), 0);
    EXPECT_EQ(openDescriptorCount(), before);
}

// A pseudo-terminal always keeps 8 data bits and drops the parity enable, but it keeps the
// speed, the stop bits and the odd-parity flag, which is enough to see the arguments arrive.
TEST_F(SerialPort, LineSettingsFollowTheArguments) {
    struct Case {
        int32_t baud, stopBits, parity;
        bool twoStopBits, oddParity;
    };
    // Only stop value 2 sets CSTOPB and only parity value 1 sets PARODD. The row 115200, 3, 3
    // shows that out-of-range codes are accepted and leave both flags clear, and 38400, 2, -1 does
    // the same for a negative parity.
    const Case cases[] = {
        {9600, 1, 0, false, false},    {56000, 2, 1, true, true},   {2400, 0, 2, false, false},
        {115200, 3, 3, false, false},  {38400, 2, -1, true, false}, {19200, 1, 1, false, true},
        {1000000, 1, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.baud << " baud, stop " << c.stopBits << ", parity " << c.parity);
        const int32_t handle = open(c.baud, 8, c.stopBits, c.parity);
        ASSERT_GE(handle, 0);
        const termios2 t = lineOf(handle);
        EXPECT_EQ(t.c_ospeed, static_cast<unsigned>(c.baud));
        EXPECT_EQ(t.c_ispeed, static_cast<unsigned>(c.baud));
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.oddParity);
        // The port has to be closed in each round, since the next round opens the same one and a
        // second open is refused.
        EXPECT_NE(lib.CLOSESERIAL(handle), 0);
    }
}

TEST_F(SerialPort, RefusedOpenLeavesNothingOpen) {
    // The process id in the name keeps test runs going on at the same time from sharing the file.
    const std::filesystem::path plainFile =
        std::filesystem::temp_directory_path() / ("vortanmb32-plain-" + std::to_string(::getpid()));
    // The temporary stream closes at the end of this statement, so the text is on disk and the
    // descriptor is gone before the count is taken.
    std::ofstream(plainFile) << "not a serial port";
    PortPath missing{4, "/dev/no-such-port"};
    PortPath notATty{5, "/dev/null"};
    PortPath regular{6, plainFile.string()};
    struct Case {
        const char* what;
        int32_t port, baud, dataBits;
    };
    // The rows with a bad speed or data-bit count use the working port, so the argument alone can
    // be the reason for the refusal. Ports 4 to 6 carry valid arguments and fail because of their
    // device.
    const Case cases[] = {
        {"port 0", 0, 9600, 8},          {"port 100", 100, 9600, 8},
        {"negative port", -1, 9600, 8},  {"missing device", 4, 9600, 8},
        {"not a terminal", 5, 9600, 8},  {"plain file", 6, 9600, 8},
        {"speed 0", kPort, 0, 8},        {"negative speed", kPort, -9600, 8},
        {"4 data bits", kPort, 9600, 4}, {"9 data bits", kPort, 9600, 9},
        {"0 data bits", kPort, 9600, 0},
    };
    const int before = openDescriptorCount();
    for (const Case& c : cases) {
        EXPECT_EQ(lib.INITSERIAL(c.port, c.baud, c.dataBits, 1, 0), -1) << c.what;
        EXPECT_EQ(openDescriptorCount(), before) << c.what;
    }
    // The refused opens left the port free.
    const int32_t handle = open();
    EXPECT_GE(handle, 0);
    lib.CLOSESERIAL(handle);
    std::filesystem::remove(plainFile);
}

TEST_F(SerialPort, DataBitsFiveToEightAreTakenFromTheLowByte) {
    // 0x108 is 264, beyond any valid count, but its low byte is 8 and so it opens. Only success is
    // checked, because a pseudo-terminal keeps 8 data bits whatever was asked.
    for (const int32_t dataBits : {5, 6, 7, 8, 0x108}) {
        const int32_t handle = open(9600, dataBits);
        EXPECT_GE(handle, 0) << dataBits;
        lib.CLOSESERIAL(handle);
    }
}

TEST_F(SerialPort, SecondOpenFailsInThisAndAnotherProcess) {
    const int32_t handle = open();
    ASSERT_GE(handle, 0);
    // Counted with the first port already open, so the refused second open must leave exactly this
    // number.
    const int before = openDescriptorCount();
    EXPECT_EQ(open(), -1);
    EXPECT_EQ(openDescriptorCount(), before);
    // The child inherits the open descriptor, yet its own open makes a new file description, and a
    // flock held through another description still conflicts with it.
    EXPECT_EQ(inChild([this] { return open() == -1 ? 0 : 1; }), 0);

    EXPECT_NE(lib.CLOSESERIAL(handle), 0);
    // The child does not close its port; its exit releases it, and the parent can then open the
    // port again below.
    EXPECT_EQ(inChild([this] { return open() >= 0 ? 0 : 1; }), 0);
    const int32_t again = open();
    EXPECT_GE(again, 0);
    lib.CLOSESERIAL(again);
}

// Root passes the kernel's exclusive-open flag, so the flock is what holds against root; an
// ordinary user is held off by the flag already, and once closed the device is free for them.
TEST_F(SerialPort, OrdinaryUserCannotOpenTheHeldDevice) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // Opens the permission bits to everyone, so that a refusal comes from the port being held and
    // not from file access, which would give code 3 below.
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0666), 0);
    // Runs only in a child, because giving up root cannot be undone in the test process. Exit
    // codes: 0 opened, 1 busy, 2 could not change user, 3 any other error.
    const auto openAsNobody = [this] {
        // The group has to change first; after setuid the process no longer has the right to
        // change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 2;
        const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
        // Saved at once, before another call can overwrite errno.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return fd >= 0 ? 0 : error == EBUSY ? 1 : 3;
    };
    const int32_t handle = open();
    ASSERT_GE(handle, 0);
    EXPECT_EQ(inChild(openAsNobody), 1);
    lib.CLOSESERIAL(handle);
    EXPECT_EQ(inChild(openAsNobody), 0);
}

TEST_F(SerialPort, GetCharTakesOneByteAtATimeAndNeverWaits) {
    const int32_t handle = open();
    ASSERT_GE(handle, 0);
    // An arbitrary value that must survive: a result of 1 means nothing was waiting, and the
    // output argument stays untouched.
    int32_t value = 12345;
    EXPECT_EQ(lib.GET_CHAR(handle, &value), 1);
    EXPECT_EQ(value, 12345);

    // All 256 values are sent because a line that is not raw would swallow or change some, such as
    // carriage return, XON and XOFF.
    std::array<std::uint8_t, 256> all{};
    std::iota(all.begin(), all.end(), 0);
    pty.write(all);
    std::vector<int32_t> received;
    // The deadline turns a lost byte into a failed size check instead of an endless loop.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (received.size() < all.size() && std::chrono::steady_clock::now() < end) {
        if (lib.GET_CHAR(handle, &value) == 0)
            received.push_back(value);
        else
            std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(received.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(received[i], static_cast<int32_t>(i)) << "0xFF must arrive as 255, not -1";
    value = 777;
    EXPECT_EQ(lib.GET_CHAR(handle, &value), 1);
    EXPECT_EQ(value, 777);
    lib.CLOSESERIAL(handle);
}

// The bulk read gives what is waiting, in order, never more than asked and never waiting for
// more: 0xFF arrives as a byte, a short buffer leaves the rest for the next call.
TEST_F(SerialPort, GetCharsTakesWhatIsWaitingUpToTheCountAndNeverWaits) {
    const int32_t handle = open();
    ASSERT_GE(handle, 0);
    std::array<std::uint8_t, 300> buffer{};
    // The fill value marks bytes the library has not written, which the checks on buffer[0] and
    // buffer[100] rely on.
    buffer.fill(0xEE);
    EXPECT_EQ(lib.GET_CHARS(handle, buffer.data(), 300), 0);
    EXPECT_EQ(lib.GET_CHARS(handle, buffer.data(), 0), 0);
    EXPECT_EQ(buffer[0], 0xEE);

    std::array<std::uint8_t, 256> all{};
    std::iota(all.begin(), all.end(), 0);
    pty.write(all);
    // All bytes must be queued before the first bulk read; otherwise the exact counts below would
    // depend on timing.
    ASSERT_EQ(queuedOnceIn(handle, 256), 256);
    std::vector<std::uint8_t> received;
    ASSERT_EQ(lib.GET_CHARS(handle, buffer.data(), 100), 100);
    EXPECT_EQ(buffer[100], 0xEE) << "written beyond the count";
    received.insert(received.end(), buffer.begin(), buffer.begin() + 100);
    // Asking for 300 gives 156, the rest of the 256 after the first 100.
    ASSERT_EQ(lib.GET_CHARS(handle, buffer.data(), 300), 156);
    received.insert(received.end(), buffer.begin(), buffer.begin() + 156);
    EXPECT_TRUE(std::equal(received.begin(), received.end(), all.begin(), all.end()));
    EXPECT_EQ(lib.GET_CHARS(handle, buffer.data(), 300), 0);

    // A negative count is an error even with a good buffer, and a null buffer is one only when
    // bytes are asked for: 4 gives -1, 0 gives 0.
    EXPECT_EQ(lib.GET_CHARS(handle, buffer.data(), -1), -1);
    EXPECT_EQ(lib.GET_CHARS(handle, nullptr, 4), -1);
    EXPECT_EQ(lib.GET_CHARS(handle, nullptr, 0), 0);
    pty.closeMaster();
    EXPECT_EQ(lib.GET_CHARS(handle, buffer.data(), 300), 0) << "a line that hung up gives none";
    lib.CLOSESERIAL(handle);
}

TEST_F(SerialPort, WriteDeliversEveryByte) {
    const int32_t handle = open();
    ASSERT_GE(handle, 0);
    const std::uint8_t few[] = {0x01, 0x03, 0x00, 0xFF, 0x00};
    EXPECT_EQ(lib.WRITECOMM(handle, few, 0), 0);
    EXPECT_EQ(lib.WRITECOMM(handle, few, 5), 5);
    // Asks for 10 bytes though 5 were sent, so the read waits out its 500 ms and would also catch
    // surplus bytes.
    EXPECT_EQ(pty.read(10, 500ms), std::vector<std::uint8_t>(few, few + 5));

    // Far more than the pseudo-terminal buffers: the write has to wait for room many times.
    std::vector<std::uint8_t> big(256 * 1024);
    // The second term tells blocks of 256 apart. Without it byte 256 would be 1792 mod 256, or 0,
    // the same as byte 0; with it the value is 1, so a lost or repeated block shows.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    std::vector<std::uint8_t> arrived;
    // The far end has to be drained while the write runs, since the write waits for room that only
    // this reader makes.
    std::thread reader([&] { arrived = pty.read(big.size(), 60s); });
    EXPECT_EQ(lib.WRITECOMM(handle, big.data(), static_cast<int32_t>(big.size())),
              static_cast<int32_t>(big.size()));
    // The reader thread fills `arrived`, so it may be compared only after the join.
    reader.join();
    EXPECT_TRUE(arrived == big);

    EXPECT_EQ(lib.WRITECOMM(handle, few, -1), -1);
    EXPECT_EQ(lib.WRITECOMM(handle, nullptr, 3), -1);
    lib.CLOSESERIAL(handle);
}

TEST_F(SerialPort, WriteFailsWhenTheFarEndIsGone) {
    const int32_t handle = open();
    ASSERT_GE(handle, 0);
    pty.closeMaster();
    const std::uint8_t byte = 0x55;
    EXPECT_EQ(lib.WRITECOMM(handle, &byte, 1), -1);
    int32_t value = 9;
    // A hung-up line reads as empty, with result 1 and the value untouched, while writing to it is
    // an error. The handle stays valid and can still be closed.
    EXPECT_EQ(lib.GET_CHAR(handle, &value), 1);
    EXPECT_EQ(value, 9);
    EXPECT_NE(lib.CLOSESERIAL(handle), 0);
}

TEST_F(SerialPort, FlushDiscardsInputOnly) {
    const int32_t handle = open();
    ASSERT_GE(handle, 0);
    const std::uint8_t noise[] = {1, 2, 3, 4};
    pty.write(noise);
    // The noise must already be queued at the handle; bytes arriving after the flush would survive
    // it and fail the test.
    ASSERT_EQ(queuedOnceIn(handle, 4), 4);
    const std::uint8_t request[] = {0x01, 0x03, 0x02, 0x64, 0x00, 0x01};
    // Written before the flush, so that the read at the far end can tell whether the flush left
    // output alone.
    EXPECT_EQ(lib.WRITECOMM(handle, request, 6), 6);
    EXPECT_NE(lib.FLUSHCOMM(handle), 0);
    int32_t value = -5;
    EXPECT_EQ(lib.GET_CHAR(handle, &value), 1);
    EXPECT_EQ(pty.read(6, 2s), std::vector<std::uint8_t>(request, request + 6));
    lib.CLOSESERIAL(handle);
}

// A handle is a descriptor number, and the library takes none but the ports it opened and has
// not closed: not a number it closed and the process has since given to another file, not a
// pipe, not a terminal opened elsewhere. It neither reads, writes, flushes nor closes them.
TEST_F(SerialPort, OnlyItsOwnOpenPortsAreHandles) {
    int pipeEnds[2] = {-1, -1};
    // Non-blocking, so that the final read returns even if the marker has been wrongly taken out.
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK), 0);
    const std::uint8_t marker = 0x5A;
    ASSERT_EQ(::write(pipeEnds[1], &marker, 1), 1);
    const int32_t closed = open();
    ASSERT_GE(closed, 0);
    ASSERT_EQ(lib.CLOSESERIAL(closed), 1);
    // Puts the pipe's read end on the number just freed. A library that remembered the number
    // after closing would now accept a foreign file.
    ASSERT_EQ(::dup2(pipeEnds[0], closed), closed) << "the closed port's number, now a pipe's";

    struct Case {
        const char* what;
        int32_t handle;
    };
    const Case cases[] = {
        {"-1", -1},
        {"never a descriptor", 1000000},
        {"smallest number", std::numeric_limits<int32_t>::min()},
        // The write end first: once a read end is closed, writing to the pipe ends the test.
        {"pipe's write end", pipeEnds[1]},
        {"closed port, number reused", closed},
        {"pipe's read end", pipeEnds[0]},
        {"terminal opened elsewhere", pty.masterFd()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t value = 42;
        // Differs from the marker, so a byte that leaked into the pipe could be told from it.
        const std::uint8_t byte = 0x77;
        EXPECT_EQ(lib.GET_CHAR(c.handle, &value), -1);
        EXPECT_EQ(value, 42);
        std::uint8_t taken = 0x42;
        EXPECT_EQ(lib.GET_CHARS(c.handle, &taken, 1), -1);
        EXPECT_EQ(taken, 0x42);
        EXPECT_EQ(lib.WRITECOMM(c.handle, &byte, 1), -1);
        // On an open port a write of zero bytes gives 0; here the handle is checked first, so even
        // an empty write is refused.
        EXPECT_EQ(lib.WRITECOMM(c.handle, &byte, 0), -1);
        EXPECT_EQ(lib.FLUSHCOMM(c.handle), -1);
        EXPECT_EQ(lib.OUTPUT_GONE(c.handle), -1);
        EXPECT_EQ(lib.ROOMINOUTPUT(c.handle), -1);
        EXPECT_EQ(lib.CLOSESERIAL(c.handle), -1);
        // Leaves out the numbers that stand for no descriptor; for the others F_GETFD succeeds
        // only while the descriptor is open.
        if (c.handle >= 0 && c.handle < 1000000) {
            EXPECT_NE(::fcntl(c.handle, F_GETFD), -1) << "closed by the library";
        }
    }
    // Room for four bytes although one is expected, so anything written by the refused calls would
    // raise the count.
    std::array<std::uint8_t, 4> inPipe{};
    EXPECT_EQ(::read(pipeEnds[0], inPipe.data(), inPipe.size()), 1) << "only the marker";
    EXPECT_EQ(inPipe[0], marker);
    // The reused number is closed directly, as the library no longer knows it. The master is left
    // to its owner, the RawPty.
    for (const int fd : {pipeEnds[0], pipeEnds[1], closed})
        ::close(fd);
}

// The link server works its links from threads of their own, each with its own port: ports
// opened and closed at the same time on other threads, under descriptor numbers that come and
// go, never make a handle of one thread unknown to the library.
TEST(SerialLibrary, PortsOfSeveralThreadsStayTheirs) {
    Library lib;
    ASSERT_TRUE(lib);
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    std::array<RawPty, kThreads> ptys;
    std::vector<std::unique_ptr<PortPath>> paths;
    // The environment is set up before any thread starts, because setenv must not run while other
    // threads may read the environment. The paths also have to outlive the threads.
    for (int i = 0; i < kThreads; ++i)
        paths.push_back(std::make_unique<PortPath>(11 + i, ptys[i].slavePath()));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The port is captured by value because i changes while the threads run; the terminal is a
        // reference into the array, which stays put until after the join.
        threads.emplace_back([&lib, &pty = ptys[i], port = 11 + i] {
            for (int round = 0; round < kRounds; ++round) {
                const int32_t handle = lib.INITSERIAL(port, 9600, 8, 1, 0);
                // A fatal assertion here returns from the lambda only, so the other threads carry
                // on and are still joined.
                ASSERT_GE(handle, 0);
                const std::uint8_t out = static_cast<std::uint8_t>(round);
                EXPECT_EQ(lib.WRITECOMM(handle, &out, 1), 1);
                EXPECT_EQ(pty.read(1, 10s), std::vector<std::uint8_t>{out});
                // The complement makes the answer differ from the request. Round 0 sends 0 and
                // gets 0xFF back, which must arrive as 255; the cast cuts the promoted int, -1,
                // down to that byte.
                pty.write(std::vector<std::uint8_t>{static_cast<std::uint8_t>(~out)});
                pollfd p{handle, POLLIN, 0};
                // The handle is polled directly as a descriptor, because GET_CHAR does not wait
                // and the answer may still be on its way.
                EXPECT_EQ(::poll(&p, 1, 10000), 1);
                int32_t in = -1;
                EXPECT_EQ(lib.GET_CHAR(handle, &in), 0);
                EXPECT_EQ(in, static_cast<std::uint8_t>(~out));
                EXPECT_EQ(lib.OUTPUT_GONE(handle), 1);
                EXPECT_EQ(lib.CLOSESERIAL(handle), 1);
            }
        });
    }
    // Joined before the library, the paths and the terminals go out of scope, since the threads
    // use all of them.
    for (std::thread& t : threads)
        t.join();
}

TEST(SerialLibrary, UnloadingLeavesCallersHandlesOpen) {
    RawPty pty;
    PortPath path{kPort, pty.slavePath()};
    int32_t handle = -1;
    {
        // The inner scope ends the library object while the handle lives on outside it.
        Library lib;
        ASSERT_TRUE(lib);
        handle = lib.INITSERIAL(kPort, 9600, 8, 1, 0);
        ASSERT_GE(handle, 0);
    }
    EXPECT_NE(::fcntl(handle, F_GETFD), -1);
    // The library loaded anew never opened it, so the caller closes it by itself.
    Library lib;
    EXPECT_EQ(lib.CLOSESERIAL(handle), -1);
    EXPECT_EQ(::close(handle), 0);
}

// Returns what the command wrote to standard output. Its exit status is ignored and a failed start
// gives an empty string, so callers must check for empty output first.
std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[256];
    // Lines longer than the buffer come in pieces of up to 255 characters and are joined again by
    // the appending.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    ::pclose(pipe);
    return output;
}

// Collects the field at a zero-based column from each line. Lines with fewer fields add nothing
// and duplicates merge; from a line of address, type and name, column 2 takes the name.
std::set<std::string> words(const std::string& text, std::size_t column) {
    std::set<std::string> result;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string field;
        for (std::size_t i = 0; i <= column && fields >> field; ++i)
            if (i == column)
                result.insert(field);
    }
    return result;
}

TEST(SerialLibrary, ExportsExactlyTheTwentyFunctions) {
    const std::set<std::string> expected = {
        "INITSERIAL",        "CLOSESERIAL",        "GET_CHAR",     "GET_CHARS",
        "WRITECOMM",         "FLUSHCOMM",          "OUTPUT_GONE",  "ROOMINOUTPUT",
        "MODBUS_OPEN",       "MODBUS_CLOSE",       "MODBUS_READ",  "MODBUS_WRITE",
        "MODBUS_READ_NWAIT", "MODBUS_WRITE_NWAIT", "MODBUS_WAIT",  "MODBUS_STRERROR",
        "PORT_DEVICE",       "PORT_MAP_PROBLEMS",  "PORT_MAP_SET", "PORT_OPEN_REPORT"};
    const std::string symbols = commandOutput("nm -D --defined-only " + kLibraryPath);
    ASSERT_FALSE(symbols.empty());
    std::set<std::string> exported = words(symbols, 2);
#ifdef VORTANMB32_SANITIZED
    // The sanitizer runtime adds its own hooks to every instrumented library.
    std::erase_if(exported, [](const std::string& name) { return name.starts_with("__"); });
#endif
    // Comparing whole sets fails on a missing export and on an extra one alike, so a helper that
    // becomes visible by accident is caught.
    EXPECT_EQ(exported, expected);
}

TEST(SerialLibrary, NeedsOnlyTheCLibrary) {
#ifdef VORTANMB32_SANITIZED
    // The skip returns from the test, so the checks below are compiled in this build but not run.
    GTEST_SKIP() << "the sanitizer build links its runtime";
#endif
    const std::string dynamic = commandOutput("readelf -d " + kLibraryPath);
    ASSERT_FALSE(dynamic.empty());
    std::istringstream lines(dynamic);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(NEEDED)") == std::string::npos)
            continue;
        // The opening bracket and the dot after "libc.so" keep the match narrow: [libc.so.6]
        // passes, while [libstdc++.so.6] or [libm.so.6] fails with its line shown.
        const bool libcOrLoader = line.find("[libc.so.") != std::string::npos ||
                                  line.find("[ld-linux") != std::string::npos;
        EXPECT_TRUE(libcOrLoader) << line;
    }
}

} // namespace
} // namespace serial_line_test
