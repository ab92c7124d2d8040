// The drive's side of a firmware download without a line: version registers, the erase
// protocol on a clock the test moves, the restart after the download, the bootstrap loader
// and the download program it starts, and a drive that falls silent.
#include "bootstrap_loader.h"
#include "control.h"
#include "drive_model.h"
#include "faults.h"
#include "frame_reader.h"
#include "frames.h"
#include "responder.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace drivesim;
using namespace testframes;
using namespace std::chrono_literals;

namespace {

// A drive whose clock stands still until the test moves it.
struct ClockedDrive {
    // Feeds request frames to DriveModel, directly or through respond(), and compares the answers
    // with whole expected frames, or with an empty optional where the drive must stay silent.
    // ClockedDrive gives the model a clock that reads its own `now`, so erase time passes only
    // when a test adds to it; the clock holds `this`, so the object has to stay where it was
    // built. A speed change asked for by a frame, and the restart after the end command, wait in
    // the model until applyPendingBaud is called, which the tests do where a line would have sent
    // the reply. The loader takes its time as an argument instead.
    explicit ClockedDrive(DriveConfig config = {}) : model(config) {
        model.setClock([this] { return now; });
    }
    std::optional<Bytes> request(const Bytes& frame) { return model.handleFrame(frame); }

    // Declared before model, so it outlives the model whose clock reads it. The start value does
    // not matter, since the tests use only offsets from it.
    DriveModel::Clock::time_point now = DriveModel::Clock::now();
    DriveModel model;
};

// Value 1 is the command itself: the table below has value 2 refused for 70004 and value 0 refused
// for 70006.
const Bytes kErase = writeRequest(70004, {0, 1});
const Bytes kEndDownload = writeRequest(70006, {0, 1});

} // namespace

TEST(DownloadRegisters, Table) {
    struct Case {
        const char* name;
        // Edits a default config before the model is built, because the model takes its config in
        // the constructor.
        std::function<void(DriveConfig&)> configure;
        Bytes request;
        Bytes reply;
    };
    const auto plain = [](DriveConfig&) {};
    const auto accepting = [](DriveConfig& c) { c.accepted = VersionRange{10, 32}; };
    // An exception reply names the function, 3 for reads and 16 for writes, and then a code: 2 for
    // a register that cannot be used that way, 3 for a count or value that is not taken. Register
    // data is high byte first, so {0, 10, 0, 32} is 10 in 40142 and 32 in 40143.
    const std::vector<Case> cases{
        {"no lowest accepted version", plain, readRequest(40142, 1), exceptionReply(3, 2)},
        {"no highest accepted version", plain, readRequest(40143, 1), exceptionReply(3, 2)},
        {"accepted versions", accepting, readRequest(40142, 2), readReply({0, 10, 0, 32})},
        {"accepted versions need full identification",
         [](DriveConfig& c) {
             c.accepted = VersionRange{10, 32};
             // The high byte is the drive type. Type 1 has no full identification, so the versions
             // set above are refused all the same.
             c.identity = 0x0105;
         },
         readRequest(40143, 1), exceptionReply(3, 2)},
        {"hardware range by default", plain, readRequest(70017, 1), readReply({10, 30})},
        {"hardware range configured",
         [](DriveConfig& c) {
             // Both bounds share one register, the first in the high byte: the reply carries 13,
             // then 200.
             c.hardwareRange = {13, 200};
         },
         readRequest(70017, 1), readReply({13, 200})},
        {"hardware range count 2", plain, readRequest(70017, 2), exceptionReply(3, 3)},
        {"kind 3 refused", [](DriveConfig& c) { c.systemEnd = false; }, readRequest(70013, 769),
         exceptionReply(3, 2)},
        {"kind 0 with kind 3 refused", [](DriveConfig& c) { c.systemEnd = false; },
         readRequest(70013, 1), readReply({0, 0, 0x00, 0x10, 0, 0, 0xFF, 0x3F, 0, 0})},
        {"erase value 2", plain, writeRequest(70004, {0, 2}), exceptionReply(16, 3)},
        {"erase read", plain, readRequest(70004, 1), exceptionReply(3, 2)},
        {"end value 0", plain, writeRequest(70006, {0, 0}), exceptionReply(16, 3)},
        {"registration is not the end", plain, writeRequest(70005, {0, 1, 0, 1}),
         writeReply(70005, 2)},
    };
    for (const Case& c : cases) {
        DriveConfig config;
        c.configure(config);
        DriveModel model{config};
        EXPECT_EQ(model.handleFrame(c.request), c.reply) << c.name;
        // No row sends an accepted end command, so none may leave a restart waiting; this matters
        // most for the write to 70005, the register just before the end command's 70006.
        EXPECT_FALSE(model.restartPending()) << c.name;
    }
}

// A refused erase must leave nothing behind. The byte keeps 0x42 through two refusals with code 7,
// and once the drive is stopped the same command is accepted and the byte reads 0xFF.
TEST(EraseProtocol, RefusedWhileRunning) {
    DriveConfig config;
    config.running = true;
    ClockedDrive drive{config};
    drive.model.memory().write(0x100, 0x42);
    EXPECT_EQ(drive.request(kErase), exceptionReply(16, 7));
    EXPECT_EQ(drive.request(kErase), exceptionReply(16, 7));
    EXPECT_EQ(drive.model.memory().read(0x100), 0x42);
    drive.model.setRunning(false);
    EXPECT_EQ(drive.request(kErase), writeReply(70004, 1));
    EXPECT_EQ(drive.model.memory().read(0x100), 0xFF);
}

// One command both starts the erase and asks after it. It is acknowledged at the start and again
// until eraseTime has passed, then answered once with exception 2 for complete. That answer ends
// the cycle, so a caller that goes on asking erases the flash again.
TEST(EraseProtocol, AcceptedDuringEraseThenCompleteThenAgain) {
    DriveConfig config;
    config.eraseTime = 1000ms;
    ClockedDrive drive{config};
    const Bytes data{1, 2, 3, 4};
    drive.model.memory().write(0x000000, data);
    // Lies across the end of the flash: 1 and 2 go to its last two bytes, 3 and 4 just beyond, so
    // 0x040000 must still read 3 after the erase.
    drive.model.memory().write(0x03FFFE, data);
    drive.model.memory().write(0x123456, data);

    EXPECT_EQ(drive.request(kErase), writeReply(70004, 1));
    // The clock has not moved yet and the bytes are already blank: eraseTime delays the completion
    // answer, not the erasing.
    for (const std::uint32_t a : {0x000000U, 0x000003U, 0x03FFFEU, 0x03FFFFU})
        EXPECT_EQ(drive.model.memory().read(a), 0xFF) << std::hex << a;
    EXPECT_EQ(drive.model.memory().read(0x040000), 3) << "beyond the flash";
    EXPECT_EQ(drive.model.memory().read(0x123456), 1);

    // One millisecond short of eraseTime, so the command is still acknowledged. It does not start
    // the time anew, since 1 ms more, exactly 1000 ms after the start, completes the erase.
    drive.now += 999ms;
    EXPECT_EQ(drive.request(kErase), writeReply(70004, 1));
    drive.now += 1ms;
    EXPECT_EQ(drive.request(kErase), exceptionReply(16, 2)) << "erase complete";
    // The cycle is over: the next command starts a new erase.
    drive.model.memory().write(0x10, 0x55);
    EXPECT_EQ(drive.request(kErase), writeReply(70004, 1));
    EXPECT_EQ(drive.model.memory().read(0x10), 0xFF);
}

// With no erase time the second command finds the erase complete although the clock stands still.
// The first address of the range belongs to the flash: 0x1000 is erased, 0x0FFF is not.
TEST(EraseProtocol, ZeroTimeAndConfiguredFlash) {
    DriveConfig config;
    config.eraseTime = 0ms;
    config.flash = {0x1000, 0x1FFF};
    ClockedDrive drive{config};
    drive.model.memory().write(0x0FFF, 0x11);
    drive.model.memory().write(0x1000, 0x22);
    EXPECT_EQ(drive.request(kErase), writeReply(70004, 1));
    EXPECT_EQ(drive.request(kErase), exceptionReply(16, 2));
    EXPECT_EQ(drive.model.memory().read(0x0FFF), 0x11);
    EXPECT_EQ(drive.model.memory().read(0x1000), 0xFF);
}

// 40152 holds the programs plus one. An erase that starts takes the programs with the flash;
// one that is refused, or a command during the erase, leaves the count alone.
TEST(EraseProtocol, ClearsThePrograms) {
    DriveConfig config; // 3 programs: 40152 reads 4
    // Running at first, so that a refused erase can be tried against a count that has already
    // changed.
    config.running = true;
    ClockedDrive drive{config};
    const auto programs = [&] { return drive.request(readRequest(40152, 1)); };
    const auto registration = [&] {
        EXPECT_EQ(drive.request(writeRequest(70005, {0x00, 0x10, 0x01, 0x00})),
                  writeReply(70005, 2));
    };
    // Each registration adds one to 40152, so 4 becomes 5.
    registration();
    ASSERT_EQ(programs(), readReply({0, 5}));
    EXPECT_EQ(drive.request(kErase), exceptionReply(16, 7));
    EXPECT_EQ(programs(), readReply({0, 5})) << "refused while running";

    drive.model.setRunning(false);
    EXPECT_EQ(drive.request(kErase), writeReply(70004, 1));
    EXPECT_EQ(programs(), readReply({0, 1})) << "no programs";
    // Raises the count from 1 to 2 during the erase; a command that wrongly cleared the programs
    // again would show as 1.
    registration();
    EXPECT_EQ(drive.request(kErase), writeReply(70004, 1));
    EXPECT_EQ(programs(), readReply({0, 2})) << "a command during the erase erases nothing";
    // The config leaves eraseTime at its default, so this step completes the erase only while that
    // default is at most 1000 ms.
    drive.now += 1000ms;
    EXPECT_EQ(drive.request(kErase), exceptionReply(16, 2));
    EXPECT_EQ(programs(), readReply({0, 2})) << "erase complete";
    EXPECT_EQ(drive.request(kErase), writeReply(70004, 1));
    EXPECT_EQ(programs(), readReply({0, 1})) << "a new erase";
    EXPECT_EQ(drive.model.registrations().size(), 2U) << "the record of registrations stays";
}

// Moves the speed and the memory pointer away from their power-on values, then ends the download.
// The answer has to go out at the old speed, so the restart waits for applyPendingBaud. Two
// power-on speeds show that the restart goes back to the configured one and not to a fixed 9600.
TEST(DownloadEnd, AnsweredThenRestartsAtPowerOnSpeed) {
    for (const auto& [powerOn, code] : {std::pair{9600U, 2}, std::pair{19200U, 3}}) {
        DriveConfig config;
        config.baud = powerOn;
        DriveModel model{config};
        model.handleFrame(writeRequest(40031, {0, 8}));
        model.applyPendingBaud();
        ASSERT_EQ(model.baud(), 56000U);
        // Page 1 and offset 0x0010 put the pointer at 0x10010, so that the zero after the restart
        // means something.
        model.handleFrame(writeRequest(70001, {0, 1, 0, 0x10}));

        EXPECT_EQ(model.handleFrame(kEndDownload), writeReply(70006, 1));
        EXPECT_EQ(model.baud(), 56000U) << "restarted before the answer went out";
        EXPECT_TRUE(model.restartPending());
        model.applyPendingBaud();
        EXPECT_FALSE(model.restartPending());
        EXPECT_EQ(model.baud(), powerOn);
        EXPECT_EQ(model.getRegister(40031), code);
        EXPECT_EQ(model.memoryPointer(), 0U);
        EXPECT_EQ(model.handleFrame(readRequest(40613, 1)), readReply({4, 1}));
    }
}

// A burst is judged when silence follows it, not as it arrives. It wakes the loader if it has at
// least one byte and all its bytes are zero; one other byte anywhere spoils it.
TEST(BootstrapLoader, OnlyABurstOfZeroBytesWakesIt) {
    using Bursts = std::vector<Bytes>;
    struct Case {
        const char* name;
        Bursts bursts; // each burst's bytes arrive in pieces with no silence between them
        bool wakes;
    };
    const std::vector<Case> cases{
        {"one zero byte", {{0x00}}, true},
        {"zero bytes in pieces", {{0x00}, {0x00, 0x00}}, true},
        {"0x55", {{0x55}}, false},
        {"a Modbus frame with zero bytes", {readRequest(40613, 1, 10)}, false},
        {"zero then other bytes", {{0x00}, {0x55}}, false},
        {"nothing", {}, false},
    };
    const auto silence = FrameReader::silenceFor(9600);
    for (const Case& c : cases) {
        BootstrapLoader loader;
        loader.restart(silence);
        auto t = BootstrapLoader::Clock::now();
        for (const Bytes& piece : c.bursts) {
            // All bytes are taken, even those that spoil the burst, so the caller has none to hand
            // on.
            EXPECT_EQ(loader.feed(piece, t), piece.size()) << c.name;
            // Shorter than the silence that ends a burst, so the pieces count as one.
            t += 1ms;
        }
        EXPECT_FALSE(loader.silence(t)) << c.name << ": ended before the silence";
        EXPECT_EQ(loader.silence(t + silence), c.wakes) << c.name;
        EXPECT_EQ(loader.woken(), c.wakes) << c.name;
    }
}

// Takes one drive through three stages: the loader, which answers no Modbus frames, the download
// program at address 10, and the firmware at address 1 after the end command. Each step builds on
// the state left by the one before, so their order matters.
TEST(BootstrapLoader, StreamThenDownloadProgramAtAddress10ThenFirmware) {
    DriveConfig config;
    config.bootstrap = true;
    // The download program ignores this and lets the erase through; the firmware obeys it again at
    // the end and refuses with code 7.
    config.running = true;
    config.eraseTime = 0ms;
    ClockedDrive drive{config};
    DriveModel& model = drive.model;
    ASSERT_EQ(model.stage(), DriveModel::Stage::Loader);
    EXPECT_FALSE(drive.request(readRequest(40613, 1)));
    EXPECT_FALSE(drive.request(readRequest(40613, 1, 10)));

    const auto silence = FrameReader::silenceFor(9600);
    EXPECT_EQ(model.loaderInput(Bytes{0x00}, drive.now), 1U);
    // The answer comes from the silence and not from the zero byte itself, so the model gives a
    // deadline for the call to loaderSilence.
    ASSERT_TRUE(model.loaderDeadline());
    EXPECT_FALSE(model.loaderSilence(drive.now + 1ms));
    EXPECT_EQ(model.loaderSilence(drive.now + silence), Bytes{0xC5});

    Bytes stream(BootstrapLoader::kStreamLength);
    // 13 is odd, so the pattern repeats only after 256 bytes and a lost or shifted byte shows in
    // the comparison.
    for (std::size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<std::uint8_t>(i * 13);
    // The stream may come in parts; the split needs a kStreamLength above 1000.
    const Bytes firstPart(stream.begin(), stream.begin() + 1000);
    Bytes rest(stream.begin() + 1000, stream.end());
    const Bytes request = readRequest(40031, 1, 10);
    // A request follows the stream in the same input. loaderInput returns the number of bytes it
    // took, so the caller knows where the request starts.
    rest.insert(rest.end(), request.begin(), request.end());
    EXPECT_EQ(model.loaderInput(firstPart, drive.now), firstPart.size());
    EXPECT_EQ(model.stage(), DriveModel::Stage::Loader);
    EXPECT_EQ(model.loaderInput(rest, drive.now), stream.size() - firstPart.size())
        << "the bytes after the stream are the download program's";
    EXPECT_EQ(model.stage(), DriveModel::Stage::DownloadProgram);
    EXPECT_EQ(model.loader().stream(), stream);
    EXPECT_EQ(model.address(), 10);

    // The download program: a few registers at address 10, the drive counted as off.
    EXPECT_FALSE(drive.request(readRequest(40031, 1)));
    EXPECT_EQ(drive.request(readRequest(40031, 1, 10)), readReply({0, 2}, 10));
    EXPECT_EQ(drive.request(readRequest(40613, 1, 10)), exceptionReply(3, 2, 10));
    EXPECT_EQ(drive.request(readRequest(70013, 1, 10)), exceptionReply(3, 2, 10));
    EXPECT_EQ(drive.request(readRequest(70017, 1, 10)), exceptionReply(3, 2, 10));
    EXPECT_EQ(drive.request(writeRequest(40100, {0, 1}, 10)), exceptionReply(16, 2, 10));
    EXPECT_EQ(drive.request(writeRequest(70004, {0, 1}, 10)), writeReply(70004, 1, 10));
    EXPECT_EQ(drive.request(writeRequest(70004, {0, 1}, 10)), exceptionReply(16, 2, 10));
    EXPECT_EQ(drive.request(writeRequest(70001, {0, 1, 0, 0}, 10)), writeReply(70001, 2, 10));
    EXPECT_EQ(drive.request(writeRequest(70002, {0xAB, 0xCD}, 10)), writeReply(70002, 1, 10));
    // Writing two bytes moved the pointer to 0x10002, so it is set back to 0x10000 before they are
    // read.
    EXPECT_EQ(drive.request(writeRequest(70001, {0, 1, 0, 0}, 10)), writeReply(70001, 2, 10));
    EXPECT_EQ(drive.request(readRequest(70002, 1, 10)), readReply({0xAB, 0xCD}, 10));
    EXPECT_EQ(drive.request(writeRequest(40031, {0, 8}, 10)), writeReply(40031, 1, 10));
    model.applyPendingBaud();
    EXPECT_EQ(model.baud(), 56000U);

    EXPECT_EQ(drive.request(writeRequest(70006, {0, 1}, 10)), writeReply(70006, 1, 10));
    // Ends the download program and restarts the drive: stage, speed and address all go back
    // together.
    model.applyPendingBaud();
    EXPECT_EQ(model.stage(), DriveModel::Stage::Firmware);
    EXPECT_EQ(model.baud(), 9600U);
    EXPECT_FALSE(drive.request(readRequest(40613, 1, 10)));
    EXPECT_EQ(drive.request(readRequest(40613, 1)), readReply({4, 1}));
    EXPECT_EQ(drive.request(kErase), exceptionReply(16, 7)) << "the firmware sees it running";
    EXPECT_EQ(model.memory().read(0x10000), 0xAB);
    EXPECT_EQ(model.loader().stream(), stream) << "kept for the bootstream command";
}

// The command puts a working drive into the loader at once, with the speed back from 38400 to 9600
// and no call to applyPendingBaud. The bootstream command lists the bytes received so far and does
// not wait for a full stream.
TEST(BootstrapLoader, EnteredByCommandAtPowerOnSpeedWithStreamForgotten) {
    DriveModel model{DriveConfig{}};
    FaultQueue faults;
    model.handleFrame(writeRequest(40031, {0, 4}));
    model.applyPendingBaud();
    ASSERT_EQ(model.baud(), 38400U);
    EXPECT_EQ(runCommand("bootstream", model, faults, {}).lines,
              std::vector<std::string>{"BOOTSTREAM"});
    EXPECT_TRUE(runCommand("bootstrap", model, faults, {}).error.empty());
    EXPECT_EQ(model.stage(), DriveModel::Stage::Loader);
    EXPECT_EQ(model.baud(), 9600U);
    const auto t = DriveModel::Clock::now();
    model.loaderInput(Bytes{0x00}, t);
    ASSERT_TRUE(model.loaderSilence(t + 1s));
    // Once the loader is awake, bytes go to the stream; 0x01 no longer counts as part of a wake
    // burst, which it would spoil.
    model.loaderInput(Bytes{0x01, 0xA2}, t + 1s);
    EXPECT_EQ(runCommand("bootstream", model, faults, {}).lines,
              std::vector<std::string>{"BOOTSTREAM 01 A2"});
}

// Only answers that go out count towards the 2. The dropped request and the one for slave 2 use
// none up, so the two answered requests do, and the drive is silent right after the second, before
// another request comes.
TEST(SilentAfter, FallsSilentAfterNAnswers) {
    DriveModel model{DriveConfig{}};
    FaultQueue faults;
    ASSERT_TRUE(runCommand("silent after 2", model, faults, {}).error.empty());
    faults.drop(1);
    const Bytes request = readRequest(40613, 1);
    EXPECT_FALSE(respond(model, faults, request).reply) << "dropped";
    EXPECT_TRUE(respond(model, faults, request).reply);
    EXPECT_TRUE(respond(model, faults, readRequest(40613, 1, 2)).reply == std::nullopt);
    EXPECT_TRUE(respond(model, faults, request).reply);
    EXPECT_TRUE(faults.isSilent());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(respond(model, faults, request).reply);

    FaultQueue atOnce;
    // With a count of 0 even the first request gets no answer.
    atOnce.silentAfter(0);
    EXPECT_FALSE(respond(model, atOnce, request).reply);
}

TEST(Control, DownloadCommandsAndTheirErrors) {
    DriveModel model{DriveConfig{}};
    FaultQueue faults;
    const auto run = [&](std::string_view line) { return runCommand(line, model, faults, {}); };
    EXPECT_TRUE(run("run on").error.empty());
    EXPECT_TRUE(model.running());
    EXPECT_TRUE(run("run off").error.empty());
    EXPECT_FALSE(model.running());
    // Each line has a word missing, too many or unreadable. runCommand reports that in error,
    // which is empty on success.
    for (const char* bad : {"run", "run maybe", "bootstrap now", "bootstream 1", "silent after",
                            "silent after x", "silent after 1 2"})
        EXPECT_FALSE(run(bad).error.empty()) << "'" << bad << "'";
}
