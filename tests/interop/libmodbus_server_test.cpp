// Our Modbus master against an independent slave: libmodbus's RTU server on the far end of a
// socat pair. socat's dump shows the exact bytes each side sent; our requests are compared
// with the frames libmodbus's own master builds for the same requests.
#include "drive_sim_process.h"
#include "modbus_rtu.h"
#include "peers/child_process.h"
#include "peers/modbus_server.h"
#include "peers/socat_pair.h"
#include "vortanmb32.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <modbus/modbus.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr int kPort = 3;
constexpr int kSlave = 17;
constexpr int kBaud = 9600;
constexpr int kRegisterCount = 1000;
// About 5.7 s at 9600 bit/s: a loaded machine never turns a late answer into a time-out.
constexpr int kGenerousExtraChars = 5000;
// About 0.1 s, for the requests that are meant to go unanswered.
constexpr int kShortExtraChars = 50;
constexpr std::uint16_t kUntouched = 0xA5A5;
constexpr std::array<std::uint16_t, 8> kPattern{0x0000, 0xFFFF, 0x8000, 0x0001,
                                                0x7FFF, 0xFF00, 0x00FF, 0x1234};

std::uint16_t patternValue(std::size_t i, std::size_t offset) {
    return kPattern[(i + offset) % kPattern.size()];
}

std::uint16_t wireAddress(std::int32_t reg) {
    return modbus::wireAddress(reg);
}

struct ModbusContextDeleter {
    void operator()(modbus_t* ctx) const {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};

// The request frame libmodbus's master puts on the line for call: it talks to a bare pty
// that nobody answers, and the test reads what arrived.
Bytes libmodbusRequest(const std::function<int(modbus_t*)>& call, std::size_t length, int slave) {
    testsupport::PtyPair pty;
    std::unique_ptr<modbus_t, ModbusContextDeleter> ctx(
        modbus_new_rtu(pty.slavePath().c_str(), kBaud, 'N', 8, 1));
    if (!ctx || modbus_set_slave(ctx.get(), slave) != 0 || modbus_connect(ctx.get()) != 0) {
        ADD_FAILURE() << "libmodbus cannot open " << pty.slavePath();
        return {};
    }
    modbus_set_response_timeout(ctx.get(), 0, 1000);
    call(ctx.get()); // times out: nobody answers
    Bytes frame = pty.readMaster(length, 10s);
    // A longer frame would show as a byte more.
    const Bytes more = pty.readMaster(1, 200ms);
    frame.insert(frame.end(), more.begin(), more.end());
    return frame;
}

Bytes libmodbusReadRequest(std::uint16_t address, int count) {
    std::array<std::uint16_t, MODBUS_MAX_READ_REGISTERS> sink{};
    return libmodbusRequest(
        [&](modbus_t* ctx) { return modbus_read_registers(ctx, address, count, sink.data()); },
        modbus::kReadRequestLength, kSlave);
}

Bytes libmodbusWriteRequest(std::uint16_t address, const std::vector<std::uint16_t>& values,
                            int slave = kSlave) {
    return libmodbusRequest(
        [&](modbus_t* ctx) {
            return modbus_write_registers(ctx, address, static_cast<int>(values.size()),
                                          values.data());
        },
        modbus::writeRequestLength(values.size()), slave);
}

Bytes withCrc(Bytes frame) {
    frame.resize(frame.size() + 2);
    modbus::setCrc(frame);
    return frame;
}

Bytes readAnswer(const std::vector<std::uint16_t>& values) {
    Bytes frame{kSlave, modbus::kReadHolding, static_cast<std::uint8_t>(2 * values.size())};
    for (std::uint16_t v : values) {
        frame.push_back(static_cast<std::uint8_t>(v >> 8));
        frame.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    return withCrc(frame);
}

Bytes writeAnswer(std::uint16_t address, std::size_t count) {
    return withCrc({kSlave, modbus::kWriteMultiple, static_cast<std::uint8_t>(address >> 8),
                    static_cast<std::uint8_t>(address & 0xFF),
                    static_cast<std::uint8_t>(count >> 8),
                    static_cast<std::uint8_t>(count & 0xFF)});
}

Bytes exceptionAnswer(std::uint8_t function, std::uint8_t code) {
    return withCrc({kSlave, static_cast<std::uint8_t>(function | modbus::kExceptionBit), code});
}

class LibmodbusServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!interop::onPath("socat"))
            return;
        pair_ = std::make_unique<interop::SocatPair>(interop::SocatPair::Tap::On);
        server_ =
            std::make_unique<interop::ModbusServer>(pair_->endB(), kSlave, kBaud, kRegisterCount);
        ::setenv(("VORTANMB32_COM" + std::to_string(kPort)).c_str(), pair_->endA().c_str(), 1);
    }

    static void TearDownTestSuite() {
        server_.reset();
        pair_.reset();
    }

    void SetUp() override {
        if (!pair_)
            GTEST_SKIP() << "socat is not installed";
        open(kGenerousExtraChars);
        const interop::Traffic seen = pair_->traffic(0, 0, 0ms);
        sentToServer_ = seen.toB.size();
        sentToUs_ = seen.toA.size();
    }

    void TearDown() override {
        if (channel_ >= 0)
            MODBUS_CLOSE(channel_);
    }

    void open(int extraChars) {
        if (channel_ >= 0)
            MODBUS_CLOSE(channel_);
        channel_ = MODBUS_OPEN(kPort, kBaud, 0, extraChars);
        ASSERT_GE(channel_, 0);
    }

    std::span<std::uint16_t> registers() { return server_->registers(); }

    // What crossed the line since the last exchange: our request and the server's answer,
    // waiting until the given lengths are in.
    interop::Traffic exchange(std::size_t requestLength, std::size_t answerLength) {
        const interop::Traffic all =
            pair_->traffic(sentToServer_ + requestLength, sentToUs_ + answerLength, 10s);
        interop::Traffic fresh{
            Bytes(all.toB.begin() + static_cast<std::ptrdiff_t>(sentToServer_), all.toB.end()),
            Bytes(all.toA.begin() + static_cast<std::ptrdiff_t>(sentToUs_), all.toA.end())};
        sentToServer_ = all.toB.size();
        sentToUs_ = all.toA.size();
        return fresh;
    }

    static std::unique_ptr<interop::SocatPair> pair_;
    static std::unique_ptr<interop::ModbusServer> server_;
    std::int32_t channel_ = -1;
    std::size_t sentToServer_ = 0;
    std::size_t sentToUs_ = 0;
};

std::unique_ptr<interop::SocatPair> LibmodbusServerTest::pair_;
std::unique_ptr<interop::ModbusServer> LibmodbusServerTest::server_;

struct Block {
    std::int32_t reg;
    int count;
    std::size_t patternOffset; // which pattern value comes first
};

TEST_F(LibmodbusServerTest, ReadsWhatTheServerHolds) {
    const Block blocks[] = {{40001, 1, 0}, {40002, 1, 1},  {40003, 1, 2},
                            {40101, 2, 3}, {40501, 16, 4}, {40001 + kRegisterCount - 125, 125, 5}};
    for (const Block& b : blocks) {
        SCOPED_TRACE(testing::Message() << "register " << b.reg << ", count " << b.count);
        const std::uint16_t address = wireAddress(b.reg);
        std::vector<std::uint16_t> expected;
        for (int i = 0; i < b.count; ++i) {
            expected.push_back(patternValue(static_cast<std::size_t>(i), b.patternOffset));
            registers()[address + static_cast<std::size_t>(i)] = expected.back();
        }
        std::array<std::uint16_t, modbus::kMaxRegisters + 1> values{};
        values.fill(kUntouched);
        std::uint16_t counter = 0xBEEF;

        ASSERT_EQ(MODBUS_READ(channel_, kSlave, b.reg, b.count, values.data(), &counter), 0);

        EXPECT_EQ(std::vector<std::uint16_t>(values.begin(), values.begin() + b.count), expected);
        EXPECT_EQ(values[static_cast<std::size_t>(b.count)], kUntouched);
        EXPECT_EQ(counter, b.count);
        const Bytes answer = readAnswer(expected);
        const interop::Traffic wire = exchange(modbus::kReadRequestLength, answer.size());
        EXPECT_EQ(wire.toB, libmodbusReadRequest(address, b.count));
        EXPECT_EQ(wire.toA, answer);
    }
}

TEST_F(LibmodbusServerTest, WritesReachTheServer) {
    // 123 registers is the most libmodbus's server takes in one write.
    const Block blocks[] = {{40001, 1, 0}, {40002, 1, 1},   {40003, 1, 2},
                            {40201, 2, 3}, {40301, 123, 4}, {40001 + kRegisterCount - 16, 16, 6}};
    for (const Block& b : blocks) {
        SCOPED_TRACE(testing::Message() << "register " << b.reg << ", count " << b.count);
        const std::uint16_t address = wireAddress(b.reg);
        std::vector<std::uint16_t> values;
        for (int i = 0; i < b.count; ++i)
            values.push_back(patternValue(static_cast<std::size_t>(i), b.patternOffset));
        const std::size_t end = address + values.size();
        for (std::size_t r = address; r < end; ++r)
            registers()[r] = static_cast<std::uint16_t>(~values[r - address]);
        if (address > 0)
            registers()[address - 1] = kUntouched;
        if (end < registers().size())
            registers()[end] = kUntouched;

        ASSERT_EQ(MODBUS_WRITE(channel_, kSlave, b.reg, b.count, values.data()), 0);

        EXPECT_EQ(
            std::vector<std::uint16_t>(registers().begin() + address,
                                       registers().begin() + static_cast<std::ptrdiff_t>(end)),
            values);
        if (address > 0) {
            EXPECT_EQ(registers()[address - 1], kUntouched);
        }
        if (end < registers().size()) {
            EXPECT_EQ(registers()[end], kUntouched);
        }
        const Bytes answer = writeAnswer(address, values.size());
        const interop::Traffic wire =
            exchange(modbus::writeRequestLength(values.size()), answer.size());
        EXPECT_EQ(wire.toB, libmodbusWriteRequest(address, values));
        EXPECT_EQ(wire.toA, answer);
    }
}

// Polls MODBUS_WAIT until the answer is complete, pausing between polls.
std::int32_t waitForAnswer(std::int32_t channel) {
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    std::int32_t result = MODBUS_WAIT(channel);
    while (result == -3 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(1ms);
        result = MODBUS_WAIT(channel);
    }
    return result;
}

TEST_F(LibmodbusServerTest, PolledRequestsCollectTheAnswerLater) {
    const std::int32_t reg = 40401;
    const std::uint16_t address = wireAddress(reg);
    const std::vector<std::uint16_t> written{0x8000, 0xFFFF, 0x0000, 0x4321};

    ASSERT_EQ(MODBUS_WRITE_NWAIT(channel_, kSlave, reg, 4, written.data()), 0);
    ASSERT_EQ(waitForAnswer(channel_), 0);
    EXPECT_EQ(std::vector<std::uint16_t>(registers().begin() + address,
                                         registers().begin() + address + 4),
              written);
    EXPECT_EQ(exchange(modbus::writeRequestLength(4), 8).toA, writeAnswer(address, 4));

    registers()[address + 1] = 0x0001;
    std::array<std::uint16_t, 5> values{};
    values.fill(kUntouched);
    std::uint16_t counter = 0xBEEF;
    ASSERT_EQ(MODBUS_READ_NWAIT(channel_, kSlave, reg, 4, values.data(), &counter), 0);
    ASSERT_EQ(waitForAnswer(channel_), 0);
    const std::array<std::uint16_t, 5> expected{0x8000, 0x0001, 0x0000, 0x4321, kUntouched};
    EXPECT_EQ(values, expected);
    EXPECT_EQ(counter, 4);
    EXPECT_EQ(exchange(modbus::kReadRequestLength, 13).toB, libmodbusReadRequest(address, 4));

    // The finished request's result stays; nothing is stored again.
    values.fill(kUntouched);
    EXPECT_EQ(MODBUS_WAIT(channel_), 0);
    EXPECT_EQ(values[0], kUntouched);
    EXPECT_EQ(counter, 4);
}

// A write answer repeats the request's first six bytes, and its CRC can equal the next two,
// the byte count and the first value's high byte: writing 0x9Cxx to 40017 of slave 17 is such
// a write. The answer libmodbus's server builds for it then looks like the start of the
// line's echo, and is still the answer.
TEST_F(LibmodbusServerTest, WriteAnswerThatRepeatsTheRequestsStartIsTheAnswer) {
    const std::int32_t reg = 40017;
    const std::uint16_t address = wireAddress(reg);
    for (const bool polled : {false, true}) {
        SCOPED_TRACE(polled ? "MODBUS_WRITE_NWAIT" : "MODBUS_WRITE");
        const std::vector<std::uint16_t> written{polled ? std::uint16_t{0x9C55}
                                                        : std::uint16_t{0x9C00}};
        if (polled) {
            ASSERT_EQ(MODBUS_WRITE_NWAIT(channel_, kSlave, reg, 1, written.data()), 0);
            EXPECT_EQ(waitForAnswer(channel_), 0);
        } else {
            EXPECT_EQ(MODBUS_WRITE(channel_, kSlave, reg, 1, written.data()), 0);
        }
        EXPECT_EQ(registers()[address], written[0]);
        const interop::Traffic wire = exchange(modbus::writeRequestLength(1), 8);
        ASSERT_EQ(wire.toB.size(), modbus::writeRequestLength(1));
        EXPECT_EQ(wire.toA, Bytes(wire.toB.begin(), wire.toB.begin() + 8));
        EXPECT_EQ(wire.toA, writeAnswer(address, 1));
    }
}

TEST_F(LibmodbusServerTest, ServerExceptionsBecomeResultCodes) {
    struct Case {
        const char* what;
        std::uint8_t function;
        std::int32_t reg;
        int count;
        std::uint8_t code;
    };
    const Case cases[] = {
        {"read past the end", modbus::kReadHolding, 40001 + kRegisterCount, 1, 2},
        {"read across the end", modbus::kReadHolding, 40001 + kRegisterCount - 10, 11, 2},
        {"read of a special register", modbus::kReadHolding, 70001, 2, 2},
        {"write past the end", modbus::kWriteMultiple, 40001 + kRegisterCount, 1, 2},
        {"write across the end", modbus::kWriteMultiple, 40001 + kRegisterCount - 1, 2, 2},
        // libmodbus's server reads at most 125 registers at a time; our master sends up to 127.
        {"read of 126", modbus::kReadHolding, 40001, 126, 3},
        {"read of 127", modbus::kReadHolding, 40001, 127, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<std::uint16_t, modbus::kMaxRegisters> values{};
        values.fill(kUntouched);
        std::uint16_t counter = 0xBEEF;
        std::size_t requestLength = modbus::kReadRequestLength;
        if (c.function == modbus::kReadHolding) {
            EXPECT_EQ(MODBUS_READ(channel_, kSlave, c.reg, c.count, values.data(), &counter),
                      c.code);
            EXPECT_EQ(values[0], kUntouched);
            EXPECT_EQ(counter, 0);
        } else {
            EXPECT_EQ(MODBUS_WRITE(channel_, kSlave, c.reg, c.count, values.data()), c.code);
            requestLength = modbus::writeRequestLength(static_cast<std::size_t>(c.count));
        }
        const interop::Traffic wire = exchange(requestLength, 5);
        EXPECT_EQ(wire.toB.size(), requestLength);
        EXPECT_EQ(wire.toA, exceptionAnswer(c.function, c.code));
    }
}

// A request for another slave is not tried here: libmodbus's server then takes the next frame
// on the line for that slave's answer and loses it (libmodbus issues 723 and 799).
TEST_F(LibmodbusServerTest, BroadcastWriteIsCarriedOutUnanswered) {
    open(kShortExtraChars);
    const std::uint16_t address = wireAddress(40601);
    registers()[address] = 0;
    const std::vector<std::uint16_t> broadcast{0xCAFE};

    EXPECT_EQ(MODBUS_WRITE(channel_, 0, 40601, 1, broadcast.data()), -1);
    const interop::Traffic wire = exchange(modbus::writeRequestLength(1), 0);
    EXPECT_EQ(wire.toB, libmodbusWriteRequest(address, broadcast, 0));
    EXPECT_TRUE(wire.toA.empty());

    // The server handles requests in order: once the next one is answered, the broadcast has
    // been carried out, and it is the only answer on the line.
    open(kGenerousExtraChars);
    std::array<std::uint16_t, 1> values{kUntouched};
    EXPECT_EQ(MODBUS_READ(channel_, kSlave, 40601, 1, values.data(), nullptr), 0);
    EXPECT_EQ(values[0], 0xCAFE);
    EXPECT_EQ(registers()[address], 0xCAFE);
    EXPECT_EQ(exchange(modbus::kReadRequestLength, 7).toA, readAnswer(broadcast));
}

} // namespace
