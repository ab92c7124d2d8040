// The Modbus transaction on a real pseudo-terminal through the real serial line library,
// with the drive played by hand on the far end.
#include "line_rig.h"
#include "link_error.h"
#include "pty_pair.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

using namespace linktest;
namespace err = vortan::err;

namespace {

// The link error code that f throws; 0 when it returns.
template <typename F> int errorCode(F&& f) {
    const std::int32_t number = errorNumber(std::forward<F>(f));
    return number == 0 ? 0 : number - vortan::kLinkErrorBase;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The bytes as the frame log shows them: "01 03 02 ".
std::string hex(const Bytes& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        const char digits[] = "0123456789ABCDEF";
        text += {digits[b >> 4], digits[b & 0x0F], ' '};
    }
    return text;
}

// A two-wire line: every request comes back at once, before the drive's answer (if any).
ScriptedDrive::Responder echoing(ScriptedDrive::Responder respond) {
    return [respond = std::move(respond)](const Bytes& request,
                                          std::size_t index) -> std::optional<Bytes> {
        Bytes bytes = request;
        if (const auto reply = respond(request, index))
            bytes.insert(bytes.end(), reply->begin(), reply->end());
        return bytes;
    };
}

// Writing 8 registers from 40314 on, the first of them 0x3E00: the answer's CRC (10 3E) equals
// the request's seventh and eighth bytes, so the whole answer repeats the request's first eight
// bytes, as the start of the echo does.
Bytes lookalikeData() {
    Bytes data(16, 0);
    data[0] = 0x3E;
    return data;
}

class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
    void start(ScriptedDrive::Responder respond, LinkOptionsHook hook = {}) {
        rig = std::make_unique<LinkRig>(pty.slavePath(), std::move(hook));
        drive = std::make_unique<ScriptedDrive>(pty.masterFd(), std::move(respond));
        rig->connect();
    }
    std::vector<std::uint8_t> read(std::int32_t reg, std::int32_t n, std::int16_t retries = 2) {
        return rig->line().ModbusTransaction(3, reg, n, {}, retries);
    }

    testsupport::PtyPair pty;
    std::unique_ptr<LinkRig> rig;
    std::unique_ptr<ScriptedDrive> drive;
    Bytes request_; // the last request, for a drive that echoes it later
};

TEST_F(TransactionTest, ReadsIdentityWithTheExactRequestBytes) {
    start([](const Bytes&, std::size_t) { return withCrc({0x01, 0x03, 0x02, 0x04, 0x01}); });
    rig->line().LogFrames = true;
    EXPECT_EQ(read(40613, 1), (Bytes{0x04, 0x01}));
    ASSERT_EQ(drive->requests().size(), 1U);
    EXPECT_EQ(drive->requests()[0], (Bytes{0x01, 0x03, 0x02, 0x64, 0x00, 0x01, 0xC4, 0x6D}));
    const std::string log = rig->logText();
    EXPECT_NE(log.find(">>>>  01 03 02 64 00 01 C4 6D \r\n<<<<  01 03 02 04 01 "),
              std::string::npos)
        << log;
}

TEST_F(TransactionTest, SilentDriveIsAskedThreeTimesAndEachFailureIsLogged) {
    start([](const Bytes&, std::size_t) { return std::nullopt; });
    EXPECT_EQ(errorCode([&] { read(40613, 1); }), err::Timeout);
    EXPECT_EQ(drive->requests().size(), 3U);
    EXPECT_EQ(count(rig->logText(), "**** Error - Modbus timeout ****\r\n\r\n"), 3);
}

TEST_F(TransactionTest, ExceptionReplyFailsAtOnceWithoutRepeat) {
    start([](const Bytes&, std::size_t) { return Bytes{0x01, 0x83, 0x02, 0xC0, 0xF1}; });
    EXPECT_EQ(errorCode([&] { read(40613, 1); }), err::IllegalDataAddress);
    EXPECT_EQ(drive->requests().size(), 1U);
}

TEST_F(TransactionTest, ExceptionCodesMapToTheirErrors) {
    const std::pair<std::uint8_t, int> table[] = {
        {1, err::IllegalFunction},     {2, err::IllegalDataAddress},
        {3, err::IllegalDataValue},    {6, err::Busy},
        {7, err::NegativeAcknowledge}, {4, err::UnknownException}};
    std::uint8_t code = 0;
    start([&](const Bytes&, std::size_t) { return withCrc({0x01, 0x90, code}); });
    for (const auto& [exception, expected] : table) {
        code = exception;
        EXPECT_EQ(errorCode([&] {
                      rig->line().ModbusTransaction(16, 40001, 1, Bytes{0, 1}, 2);
                  }),
                  expected)
            << "exception " << int(exception);
    }
}

// The drive did not do what was asked: a write answered so is no more done than a read.
TEST_F(TransactionTest, UnmappedExceptionFailsReadsAndWritesAlike) {
    std::uint8_t code = 0;
    start([&](const Bytes& request, std::size_t) {
        return withCrc({0x01, static_cast<std::uint8_t>(request[1] | 0x80), code});
    });
    for (const std::uint8_t exception : {0, 4, 0xFF}) {
        code = exception;
        const std::string text = "Drive reports error - Exception code " + std::to_string(code);
        for (const std::uint8_t function : {3, 16}) {
            try {
                rig->line().ModbusTransaction(function, 40001, 1, Bytes{0, 1}, 2);
                ADD_FAILURE() << "function " << int(function) << " answered with exception "
                              << int(code) << " succeeded";
            } catch (const vortan::ServerError& e) {
                EXPECT_EQ(e.number(), linkError(err::UnknownException));
                EXPECT_EQ(e.description(), text);
            }
        }
        EXPECT_EQ(count(rig->logText(), "**** Error - " + text + " ****"), 2) << rig->logText();
    }
    EXPECT_EQ(drive->requests().size(), 6U); // never repeated
}

TEST_F(TransactionTest, RepliesThatDoNotAnswerTheRequestAreNotTakenAsTheAnswer) {
    struct Case {
        const char* what;
        std::int32_t reg, count;
        Bytes reply;
        int error;
        std::size_t sends;
    };
    const Case table[] = {
        {"another slave's reply", 40613, 1, withCrc({0x02, 0x03, 0x02, 0x04, 0x01}), err::CrcError,
         3},
        {"another slave's exception", 40613, 1, withCrc({0x02, 0x83, 0x02}), err::CrcError, 3},
        {"no data", 40613, 1, withCrc({0x01, 0x03, 0x00}), err::CrcError, 3},
        {"fewer registers than asked", 40140, 2, withCrc({0x01, 0x03, 0x02, 0x00, 0x15}),
         err::CrcError, 3},
        {"more registers than asked", 40613, 1, withCrc({0x01, 0x03, 0x04, 0x04, 0x01, 0, 0}),
         err::CrcError, 3},
        {"a special register's own length", 70013, 257,
         withCrc({0x01, 0x03, 0x0A, 1, 0, 0, 0, 0, 0, 0xFF, 0x0F, 0, 0}), 0, 1},
        {"a special register without data", 70013, 257, withCrc({0x01, 0x03, 0x00}), err::CrcError,
         3},
    };
    const Case* current = nullptr;
    start([&](const Bytes&, std::size_t) { return current->reply; });
    for (const Case& c : table) {
        current = &c;
        const std::size_t before = drive->requests().size();
        EXPECT_EQ(errorCode([&] { read(c.reg, c.count); }), c.error) << c.what;
        EXPECT_EQ(drive->requests().size() - before, c.sends) << c.what;
    }
}

TEST_F(TransactionTest, CrcErrorsAreRepeatedUntilTheRetriesRunOut) {
    const Bytes good = withCrc({0x01, 0x03, 0x02, 0x12, 0x34});
    Bytes bad = good;
    bad.back() ^= 0xFF;
    int badOnes = 2;
    start([&](const Bytes&, std::size_t) { return badOnes-- > 0 ? bad : good; });
    EXPECT_EQ(read(40001, 1), (Bytes{0x12, 0x34}));
    EXPECT_EQ(drive->requests().size(), 3U);
    EXPECT_EQ(count(rig->logText(), "**** Error - Modbus CRC error ****"), 2);

    badOnes = 3;
    EXPECT_EQ(errorCode([&] { read(40001, 1); }), err::CrcError);
}

TEST_F(TransactionTest, FunctionMismatchIsCaughtWhetherFramesAreLoggedOrNot) {
    // A function 16 reply to a read, then a read reply to a write.
    Bytes reply = withCrc({0x01, 0x10, 0xAA, 0xBB, 0xCC, 0x01});
    start([&](const Bytes&, std::size_t) { return reply; });
    for (const bool logged : {true, false}) {
        rig->line().LogFrames = logged;
        reply = withCrc({0x01, 0x10, 0xAA, 0xBB, 0xCC, 0x01});
        EXPECT_EQ(errorCode([&] { read(40001, 1); }), err::FunctionMismatch);
        reply = withCrc({0x01, 0x03, 0x02, 0x00, 0x01});
        EXPECT_EQ(errorCode([&] {
                      rig->line().ModbusTransaction(16, 40001, 1, Bytes{0, 1}, 2);
                  }),
                  err::FunctionMismatch);
    }
    EXPECT_EQ(drive->requests().size(), 4U); // never repeated
    EXPECT_EQ(count(rig->logText(), "**** Error - Function mismatch detected ****"), 4);
}

TEST_F(TransactionTest, FirstByteTimeOutCountsFromTheEndOfTheSendOrOfItsEcho) {
    // A 240-byte block at 9600 bit/s is on the line for about 0.29 s. Its answer comes 0.7 s of
    // real time after the request; meanwhile the line's clock moves as each case says, at some
    // moments of real time, with as much of the echo as has come back by then.
    constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();
    struct Step {
        int atMs;           // of real time after the drive took the request
        double clock;       // seconds after the request was handed to the port
        std::size_t echoed; // bytes of the echo in by then
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case table[] = {
        // The answer starts 0.35 s after the request was handed to the port: 0.06 s after
        // its last byte.
        {"no echo", {{0, 0.35, 0}}},
        // A pseudo-terminal hands the echo back before the line could have carried it: the
        // send still ends 0.29 s after it began.
        {"echo at once", {{0, 0, kWhole}, {100, 0.35, kWhole}}},
        // The echo's last bytes 0.35 s after the request, the answer 0.27 s after them: the
        // time counts from the echo's end, not from its first byte.
        {"echo ending late", {{0, 0, 100}, {100, 0.35, kWhole}, {200, 0.62, kWhole}}},
    };
    double base = 1000.0;
    double now = base;
    const Case* current = nullptr;
    start(
        [&](const Bytes& request, std::size_t) -> std::optional<Bytes> {
            const Bytes reply = withCrc(Bytes(request.begin(), request.begin() + 6));
            // Later than the plain 0.3 s wait, so that a wait counted from the queueing or from
            // the echo has looked at the clock before the answer comes.
            QTimer::singleShot(700, drive.get(), [this, reply] { pty.writeMaster(reply); });
            request_ = request;
            std::size_t echoed = 0;
            for (const Step& step : current->steps) {
                const std::size_t upTo = std::min(step.echoed, request.size());
                const auto apply = [this, &now, &base, from = echoed, upTo, clock = step.clock] {
                    now = base + clock;
                    if (upTo > from)
                        pty.writeMaster(std::span(request_).subspan(from, upTo - from));
                };
                echoed = upTo;
                if (step.atMs == 0)
                    apply();
                else
                    QTimer::singleShot(step.atMs, drive.get(), apply);
            }
            return std::nullopt;
        },
        [&](vortan::LinkOptions& o) { o.clock = [&] { return now; }; });
    const Bytes block(240, 0x5A);
    for (const Case& c : table) {
        current = &c;
        base += 10;
        now = base;
        EXPECT_EQ(errorCode([&] { rig->line().ModbusTransaction(16, 70002, 120, block, 0); }), 0)
            << c.what;
    }
    EXPECT_EQ(drive->requests().size(), std::size(table));
}

TEST_F(TransactionTest, EchoOfTheRequestIsSkippedAndTheAnswerAfterItTaken) {
    struct Request {
        std::uint8_t function;
        std::int32_t reg, count;
        Bytes data;
    };
    struct Case {
        const char* what;
        const Request* request;
        ScriptedDrive::Responder drive;
        int error;
        const Bytes* answer; // the reply logged; none: nothing
        Bytes values;        // what a read returns
        std::size_t sends;
    };
    const Request identity{3, 40613, 1, {}};
    const Request write{16, 40001, 1, {0, 1}};
    const Request lookalike{16, 40314, 8, lookalikeData()};
    const Bytes readAnswer = withCrc({0x01, 0x03, 0x02, 0x04, 0x01});
    const Bytes writeAnswer = withCrc({0x01, 0x10, 0x00, 0x00, 0x00, 0x01});
    const Bytes exception = withCrc({0x01, 0x83, 0x02});
    const auto silent = [](const Bytes&, std::size_t) { return std::optional<Bytes>(); };
    const auto refusing = [&](const Bytes&, std::size_t) { return std::optional(exception); };
    const Bytes lookalikeAnswer = withCrc({0x01, 0x10, 0x01, 0x39, 0x00, 0x08});
    ASSERT_EQ(lookalikeAnswer[6], 0x10); // the request's byte count, 2 x 8
    ASSERT_EQ(lookalikeAnswer[7], 0x3E); // and its first data byte
    const Case table[] = {
        {"read", &identity, answerAll, 0, &readAnswer, {0x04, 0x01}, 1},
        {"write", &write, answerAll, 0, &writeAnswer, {}, 1},
        {"exception", &identity, refusing, err::IllegalDataAddress, &exception, {}, 1},
        {"write answer like the echo's start", &lookalike, answerAll, 0, &lookalikeAnswer, {}, 1},
        // With the echo: the echo alone.
        {"no answer", &identity, silent, err::Timeout, nullptr, {}, 2},
    };
    const Case* current = nullptr;
    bool echo = false;
    start([&](const Bytes& request, std::size_t index) {
        return echo ? echoing(current->drive)(request, index) : current->drive(request, index);
    });
    rig->line().LogFrames = true;
    for (const bool echoed : {false, true}) {
        echo = echoed;
        for (const Case& c : table) {
            SCOPED_TRACE(testing::Message() << c.what << (echoed ? ", echoed" : ""));
            current = &c;
            const std::size_t before = drive->requests().size();
            const std::size_t logged = rig->logText().size();
            const Request& r = *c.request;
            Bytes values;
            EXPECT_EQ(errorCode([&] {
                          values =
                              rig->line().ModbusTransaction(r.function, r.reg, r.count, r.data, 1);
                      }),
                      c.error);
            EXPECT_EQ(values, c.values);
            EXPECT_EQ(drive->requests().size() - before, c.sends);
            // The reply as it is logged: the answer alone, never the echo.
            const std::string log = rig->logText().substr(logged);
            EXPECT_EQ(count(log, "<<<<  "), c.answer ? 1 : 0) << log;
            if (c.answer) {
                EXPECT_NE(log.find("<<<<  " + hex(*c.answer) + "\r\n"), std::string::npos) << log;
            }
        }
    }
}

TEST_F(TransactionTest, BroadcastWriteIsSentAndNotAwaited) {
    start([](const Bytes&, std::size_t) { return std::nullopt; });
    rig->line().ModbusAddress = 0;
    EXPECT_TRUE(rig->line().ModbusTransaction(16, 40031, 1, Bytes{0x00, 0x08}, 2).empty());
    // The frame left in one write; wait for it on the far end.
    ASSERT_TRUE(waitUntil([&] { return drive->requests().size() == 1; }));
    EXPECT_EQ(drive->requests()[0],
              withCrc({0x00, 0x10, 0x00, 0x1E, 0x00, 0x01, 0x02, 0x00, 0x08}));
    EXPECT_EQ(rig->logText().find("Error"), std::string::npos);
}

TEST_F(TransactionTest, RefusedRequestsSendNothing) {
    start([](const Bytes&, std::size_t) { return std::nullopt; });
    rig->line().ModbusAddress = 241;
    EXPECT_EQ(errorCode([&] { read(40613, 1); }), err::IllegalModbusAddress);
    rig->line().ModbusAddress = 1;
    EXPECT_EQ(errorCode([&] {
                  rig->line().ModbusTransaction(16, 40001, 2, Bytes{1, 2, 3}, 2);
              }),
              err::NotEnoughData);
    rig->link().Channel().PortOpen(false);
    EXPECT_EQ(errorCode([&] { read(40613, 1); }), err::PortNotOpen);
    // Give stray bytes time to show up before concluding that none left.
    QElapsedTimer settle;
    settle.start();
    waitUntil([&] { return settle.elapsed() > 200; });
    EXPECT_TRUE(drive->requests().empty());
    // Errors 8 and 9 come before the request is under way and leave no entry; error 10 is a
    // failed attempt like any other.
    const std::string log = rig->logText();
    EXPECT_EQ(count(log, "**** Error - "), 1) << log;
    EXPECT_EQ(count(log, "**** Error - Not enough data to transmit ****"), 1) << log;
}

TEST(TransactionPortTest, RequestThePortDoesNotTakeIsLostAtOnce) {
    ensureApplication();
    auto pty = std::make_unique<testsupport::PtyPair>();
    LinkRig rig(pty->slavePath());
    rig.connect();
    pty.reset(); // the far end gone: the port hangs up, and writing to it fails
    vortan::SerialChannel& channel = rig.link().Channel();
    const std::uint64_t sent = rig.line().RequestsSent();
    try {
        rig.line().ModbusTransaction(3, 40613, 1, {}, 2);
        ADD_FAILURE() << "answered on a port that is gone";
    } catch (const vortan::ServerError& e) {
        EXPECT_TRUE(e.lost());
        EXPECT_EQ(e.number(), linkError(err::PortNotOpen));
        EXPECT_EQ(e.description(),
                  "COM port not open - " + channel.Device() + ": the device hung up");
    }
    // The request never reached the line, so a caller may send it again without doubling it.
    EXPECT_EQ(rig.line().RequestsSent(), sent);
    EXPECT_FALSE(channel.PortOpen());
    EXPECT_TRUE(channel.ReopenWanted());
    const std::string log = rig.logText();
    EXPECT_EQ(count(log, "**** Error - "), 1) << log;
    EXPECT_EQ(count(log, "**** Error - COM port not open - " + channel.Device() +
                             ": the device hung up ****"),
              1)
        << log;
}

TEST_F(TransactionTest, NoiseAndPartialFramesEndInTimeouts) {
    // A reply of an unknown function never reaches a length: it ends at the silence.
    start([](const Bytes&, std::size_t) { return Bytes{0x01, 0x05, 0x00, 0x01}; });
    EXPECT_EQ(errorCode([&] { read(40001, 1, 0); }), err::Timeout);
    // Half a reply.
    drive->setResponder([](const Bytes&, std::size_t) { return Bytes{0x01, 0x03, 0x04, 0x00}; });
    EXPECT_EQ(errorCode([&] { read(40001, 2, 0); }), err::Timeout);
    // A flood longer than any reply is cut off, not collected for ever.
    drive->setResponder([](const Bytes&, std::size_t) { return Bytes(600, 0x05); });
    EXPECT_EQ(errorCode([&] { read(40001, 1, 0); }), err::Timeout);
    // The line still works afterwards: old input is discarded before each request.
    drive->setResponder(answerAll);
    EXPECT_EQ(read(40613, 1), (Bytes{0x04, 0x01}));
}

TEST_F(TransactionTest, TimeOutRunsAcrossMidnight) {
    // The day's clock starts a moment before midnight and runs at the real pace.
    QElapsedTimer real;
    real.start();
    start([](const Bytes&, std::size_t) { return std::nullopt; },
          [&](vortan::LinkOptions& o) {
              o.clock = [&] {
                  return std::fmod(vortan::kSecondsPerDay - 0.15 + real.nsecsElapsed() / 1e9,
                                   vortan::kSecondsPerDay);
              };
          });
    real.restart();
    EXPECT_EQ(errorCode([&] { read(40613, 1, 0); }), err::Timeout);
    drive->setResponder(answerAll);
    real.restart();
    EXPECT_EQ(read(40613, 1, 0), (Bytes{0x04, 0x01}));
}

TEST(TimedOutTest, CountsAcrossMidnight) {
    struct Case {
        double start, seconds, now;
        bool timedOut;
    };
    const Case table[] = {
        {100.0, 0.3, 100.2, false}, {100.0, 0.3, 100.31, true}, {86399.9, 0.3, 86399.95, false},
        {86399.9, 0.3, 0.1, false}, // 0.2 s after the start, past midnight
        {86399.9, 0.3, 0.25, true}, // 0.35 s
        {86399.9, 0.3, 0.5, true},  // woke late: still over, not waiting for the next midnight
        {86399.5, 1.0, 0.4, false}, {86399.5, 1.0, 0.6, true},
    };
    for (const Case& c : table) {
        const vortan::LineClock clock([&] { return c.now; });
        EXPECT_EQ(clock.TimedOut(c.start, c.seconds), c.timedOut)
            << c.start << " + " << c.seconds << " at " << c.now;
    }
}

} // namespace
