// The reply reader that the serial line library and the link server share: the echo of a
// two-wire line, answer lengths, what an answer amounts to, and the tick deadlines it runs on.
#include "modbus_reply.h"

#include <gtest/gtest.h>
#include <vector>

namespace modbus {
namespace {

// The tick count is 32 bits wide and starts again at 0. A plain now > deadline would call the
// deadline passed at the start here, since 0xFFFFFFF0 is greater than 0x14; the difference of the
// two has to be taken as a signed number instead. The deadline's own tick still belongs to the
// wait.
TEST(TickDeadline, HoldsAcrossTheWrapOfTheTickCount) {
    const std::uint32_t start = 0xFFFFFFF0U;
    const std::uint32_t deadline = start + 36; // wraps to 0x14
    EXPECT_FALSE(deadlinePassed(start, deadline));
    EXPECT_FALSE(deadlinePassed(deadline, deadline));
    EXPECT_TRUE(deadlinePassed(deadline + 1, deadline));
    EXPECT_EQ(millisecondsLeft(start, deadline), 36);
    EXPECT_EQ(millisecondsLeft(deadline + 5, deadline), -5);
}

// Makes room for the two CRC bytes at the end, which setCrc then fills in. The argument is a copy,
// so the caller's bytes stay as they are.
std::vector<std::uint8_t> framed(std::vector<std::uint8_t> bytes) {
    bytes.resize(bytes.size() + 2);
    setCrc(bytes);
    return bytes;
}

// A read of two registers, 8 bytes with its CRC.
const std::vector<std::uint8_t> kRequest = framed({0x01, 0x03, 0x00, 0x8C, 0x00, 0x02});
// The matching answer, 9 bytes: address, function, byte count 4, the values 0x15 and 0x0A, and the
// CRC.
const std::vector<std::uint8_t> kAnswer = framed({0x01, 0x03, 0x04, 0x00, 0x15, 0x00, 0x0A});

// Feeds the bytes one at a time, as a serial line delivers them, and stops as soon as the frame
// says it is complete. A frame that completes too early therefore shows up as a short answer.
ReplyFrame collect(const std::vector<std::uint8_t>& sent,
                   const std::vector<std::uint8_t>& received) {
    ReplyFrame frame;
    frame.start(sent);
    for (std::uint8_t b : received) {
        if (frame.complete())
            break;
        frame.add(b);
    }
    return frame;
}

TEST(ReplyFrame, FindsTheAnswerWithAndWithoutTheLinesEcho) {
    std::vector<std::uint8_t> echoed = kRequest;
    echoed.insert(echoed.end(), kAnswer.begin(), kAnswer.end());
    // The same answer arrives once alone, 9 bytes, and once behind the echo, 17 bytes. Both must
    // give the same result.
    for (const auto& received : {kAnswer, echoed}) {
        const ReplyFrame frame = collect(kRequest, received);
        ASSERT_TRUE(frame.complete());
        // Stays true after the echo has gone by: it tells that the bytes received begin with the
        // request, so that answer() has to start behind them.
        EXPECT_EQ(frame.echoPending(), received.size() > kAnswer.size());
        const std::span<const std::uint8_t> answer = frame.answer();
        EXPECT_TRUE(std::equal(answer.begin(), answer.end(), kAnswer.begin(), kAnswer.end()));
        EXPECT_EQ(answerResult(answer), 0);
        ASSERT_EQ(readValueCount(answer, 2), 2U);
        EXPECT_EQ(readValue(answer, 0), 0x15);
        EXPECT_EQ(readValue(answer, 1), 0x0A);
    }
}

// The expected length is an estimate that is corrected as bytes come in: the start of the frame
// decides between echo and answer, then the function and the byte count fix the size.
TEST(ReplyFrame, ExpectedLengthFollowsWhatHasArrived) {
    ReplyFrame frame;
    frame.start(kRequest);
    EXPECT_EQ(frame.ExpectedReplyLength(), 8U + 8U); // could still be the echo
    frame.add(0x01);
    // The second byte of the request is 0x03, so from here on the bytes cannot be the echo and its
    // 8 bytes drop out of the estimate.
    frame.add(0x83); // differs from the request: no echo
    EXPECT_FALSE(frame.echoPending());
    EXPECT_EQ(frame.ExpectedReplyLength(), 8U);
    // An exception answer has a fixed size of 5: address, function, code and two CRC bytes.
    frame.add(0x02);
    EXPECT_EQ(frame.ExpectedReplyLength(), 5U);

    // Starting again discards the bytes of the previous exchange, so one frame object can serve
    // many requests.
    frame.start(kRequest);
    // 0x7C differs from the request's third byte 0x00, which rules out the echo here too.
    for (std::uint8_t b : {0x01, 0x03, 0x7C})
        frame.add(b);
    EXPECT_EQ(frame.ExpectedReplyLength(), 8U) << "the byte count counts from the fourth byte on";
    frame.add(0x00);
    // Address, function, byte count and CRC make 5 bytes, and 0x7C = 124 data bytes follow: 129 in
    // all.
    EXPECT_EQ(frame.ExpectedReplyLength(), 5U + 0x7C);
}

// A normal answer gives 0, an exception its code, and a frame that is too short or has a wrong CRC
// gives -1. Exceptions carry the function with its top bit set: 0x83 for a read, 0x90 for a write.
TEST(ReplyFrame, ResultsOfAnswers) {
    struct Case {
        std::vector<std::uint8_t> answer;
        std::int32_t result;
    };
    std::vector<std::uint8_t> badCrc = kAnswer;
    badCrc.at(badCrc.size() - 1) ^= 0x01;
    const Case cases[] = {
        {kAnswer, 0},
        {framed({0x01, 0x83, 0x02}), 2},
        {framed({0x01, 0x90, 0x06}), 6},
        {framed({0x01, 0x10, 0x00, 0x00, 0x00, 0x02}), 0},
        {badCrc, -1},
        {{}, -1},
        {{0x01}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answerResult(c.answer), c.result) << testing::PrintToString(c.answer);
}

// The count is the smallest of what was asked, what the byte count announces and what really
// arrived. Answers that carry no register values, a write's or an exception, give 0.
TEST(ReplyFrame, StoresNoMoreValuesThanAskedOrReceived) {
    const std::vector<std::uint8_t> three = framed({0x01, 0x03, 0x06, 0, 1, 0, 2, 0, 3});
    EXPECT_EQ(readValueCount(three, 2), 2U);
    EXPECT_EQ(readValueCount(three, 5), 3U);
    EXPECT_EQ(readValueCount(framed({0x01, 0x10, 0x00, 0x00, 0x00, 0x02}), 2), 0U);
    EXPECT_EQ(readValueCount(framed({0x01, 0x83, 0x02}), 2), 0U);
    // A byte count claiming more than arrived, as in a frame cut off at the buffer's end.
    const std::vector<std::uint8_t> cut = {0x01, 0x03, 0xFE, 0, 1, 0, 2, 0xAA, 0xBB};
    // Of the 9 bytes, 3 are the header and 2 are taken as the CRC. The 4 left hold 2 values,
    // although 0xFE announces 127.
    EXPECT_EQ(readValueCount(cut, 127), 2U);
}

TEST(ReplyFrame, NeverHoldsMoreThanItsBuffer) {
    // The longest write used here, 127 registers: 7 bytes of header, 254 of data and 2 of CRC make
    // an echo of 263 bytes, which leaves too little room for a long answer behind it.
    std::vector<std::uint8_t> longWrite(writeRequestLength(127));
    std::vector<std::uint8_t> data(254, 0x5A);
    buildWriteRequest(longWrite, 1, 40001, 127, data);
    // The echo, then an answer announcing 255 bytes: more than the buffer holds.
    std::vector<std::uint8_t> received = longWrite;
    received.insert(received.end(), {0x01, 0x03, 0xFF});
    received.resize(received.size() + 400, 0x33);
    ReplyFrame frame;
    frame.start(longWrite);
    // Goes on adding after the frame is full, on purpose: the surplus bytes must be dropped
    // without changing the length.
    for (std::uint8_t b : received)
        frame.add(b);
    EXPECT_TRUE(frame.full());
    EXPECT_EQ(frame.replyLength(), kFrameCapacity);
    // Full and complete are different things. The announced answer needs 5 + 255 = 260 bytes
    // behind the echo, so the reader must stop on full() as well or it would wait for an end that
    // cannot come.
    EXPECT_FALSE(frame.complete());
    EXPECT_EQ(frame.answer().size(), kFrameCapacity - longWrite.size());
    EXPECT_EQ(answerResult(frame.answer()), -1);
}

// Writing 8 registers from 40314 on, the first of them 0x3E00: the answer's CRC, 10 3E, is the
// same as the request's seventh and eighth bytes, so the whole answer repeats the request's
// first eight bytes, as the start of the line's echo does.
std::vector<std::uint8_t> writeRequest(std::int32_t reg, std::uint16_t first) {
    // 16 bytes for 8 registers. The length matters: it is the request's byte count, 0x10, and so
    // has to equal the first CRC byte of the look-alike answer. The high byte of the first
    // register follows it and supplies the second, 0x3E.
    std::vector<std::uint8_t> data(16, 0);
    data[0] = static_cast<std::uint8_t>(first >> 8);
    data[1] = static_cast<std::uint8_t>(first & 0xFF);
    std::vector<std::uint8_t> request(writeRequestLength(8));
    buildWriteRequest(request, 1, reg, 8, data);
    return request;
}

const std::vector<std::uint8_t> kLookalikeWrite = writeRequest(40314, 0x3E00);
// The register goes out as its offset from 40001: 40314 gives 313, which is 0x0139.
const std::vector<std::uint8_t> kLookalikeAnswer =
    framed({0x01, 0x10, 0x01, 0x39, 0x00, 0x08}); // CRC 10 3E

// The first n bytes; n must not exceed the size, since the range is not checked.
std::vector<std::uint8_t> first(const std::vector<std::uint8_t>& bytes, std::size_t n) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Joins two byte strings. The left one is a copy, so the shared constants can be used on either
// side.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a,
                                    const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A reply that equals the start of the request may be a whole answer or an echo still under way.
// The bytes alone cannot tell, so the frame waits: a further byte matching the request means echo,
// silence longer than the gap means answer.
TEST(ReplyFrame, AnswerOrEchoIsSettledByTheLineGoingQuiet) {
    ASSERT_EQ(first(kLookalikeWrite, 9),
              (std::vector<std::uint8_t>{0x01, 0x10, 0x01, 0x39, 0x00, 0x08, 0x10, 0x3E, 0x00}));
    // Guards the premise of the cases below. If the request or its CRC came out differently, there
    // would be no ambiguity left to test.
    ASSERT_EQ(first(kLookalikeWrite, 8), kLookalikeAnswer);
    // The counterpart: its first 8 bytes are also as long as a write's answer, but the last two
    // are no valid CRC, so silence must not turn them into an answer.
    const std::vector<std::uint8_t> plainWrite = writeRequest(40613, 0x0401);
    // A read of 2 registers at 40770: its own echo reads as a read answer with 3 data bytes.
    const std::vector<std::uint8_t> readAsAnswer = framed({0x01, 0x03, 0x03, 0x01, 0x00, 0x02});
    // The gap has to be exceeded, not just reached: a look-alike is judged from the sixth quiet
    // tick on, which is why the wait is 6 right after the last byte and 1 after five ticks.
    constexpr std::uint32_t kQuiet = 5;
    constexpr std::uint32_t kDeadline = 100; // ticks after the bytes came in
    struct Case {
        const char* what;
        std::vector<std::uint8_t> request, received;
        std::uint32_t after; // ticks from the last byte to the look
        ReplyStep step;
        std::size_t answerSize; // once judged
        std::int32_t wakeIn;    // for the waiting steps
    };
    // The waits follow from the first tick at which the step changes. With the deadline at 100, a
    // look at 50 waits 51 ticks and one at 100 waits 1, because the deadline has passed from 101
    // on. An answer that is already whole is judged even long after the deadline, and one that is
    // behind the full echo or differs from the request needs no quiet time.
    const Case cases[] = {
        {"look-alike answer, line still busy", kLookalikeWrite, kLookalikeAnswer, 0,
         ReplyStep::AwaitQuiet, 0, 6},
        {"look-alike answer, quiet for the gap only", kLookalikeWrite, kLookalikeAnswer, kQuiet,
         ReplyStep::AwaitQuiet, 0, 1},
        {"look-alike answer, quiet for longer", kLookalikeWrite, kLookalikeAnswer, kQuiet + 1,
         ReplyStep::Judge, 8, 0},
        {"look-alike answer, quiet past the deadline", kLookalikeWrite, kLookalikeAnswer, 500,
         ReplyStep::Judge, 8, 0},
        {"echo going on past the look-alike", kLookalikeWrite, first(kLookalikeWrite, 9), 50,
         ReplyStep::AwaitBytes, 0, 51},
        {"whole echo, then the drive's pause", kLookalikeWrite, kLookalikeWrite, 50,
         ReplyStep::AwaitBytes, 0, 51},
        {"whole echo, no answer by the deadline", kLookalikeWrite, kLookalikeWrite, kDeadline + 1,
         ReplyStep::NoAnswer, 0, 0},
        {"echo, then the look-alike answer", kLookalikeWrite, kLookalikeWrite + kLookalikeAnswer, 0,
         ReplyStep::Judge, 8, 0},
        {"echo's start without a valid CRC", plainWrite, first(plainWrite, 8), 50,
         ReplyStep::AwaitBytes, 0, 51},
        {"echo's start without a valid CRC, at the deadline", plainWrite, first(plainWrite, 8),
         kDeadline, ReplyStep::AwaitBytes, 0, 1},
        {"echo's start without a valid CRC, past the deadline", plainWrite, first(plainWrite, 8),
         kDeadline + 1, ReplyStep::NoAnswer, 0, 0},
        {"a whole request's echo is never the answer", readAsAnswer, readAsAnswer, 50,
         ReplyStep::AwaitBytes, 0, 51},
        {"answer unlike the request", kLookalikeWrite, framed({0x01, 0x90, 0x02}), 0,
         ReplyStep::Judge, 5, 0},
        {"nothing yet", kLookalikeWrite, {}, 50, ReplyStep::AwaitBytes, 0, 51},
    };
    // Once with small tick counts and once across the wrap of the tick count.
    for (const std::uint32_t at : {10U, 0xFFFFFFF0U}) {
        // From 0xFFFFFFF0 the deadline, 100 ticks on, wraps to 0x54, so both the quiet time and
        // the deadline are measured across the wrap.
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", bytes at tick " << at);
            ReplyFrame frame;
            frame.start(c.request);
            // The tick passed along with the bytes is the start of the quiet time.
            EXPECT_EQ(frame.take(c.received, at), c.received.size());
            const std::uint32_t now = at + c.after;
            // The wait has a meaning just while the frame is waiting; for the other steps the
            // table holds 0 and nothing is compared.
            if (c.step == ReplyStep::AwaitBytes || c.step == ReplyStep::AwaitQuiet) {
                EXPECT_EQ(frame.msUntilChange(now, at + kDeadline, kQuiet), c.wakeIn);
            }
            EXPECT_EQ(frame.settle(now, at + kDeadline, kQuiet), c.step);
            if (c.step == ReplyStep::Judge) {
                // Where the echo came first, 33 bytes are in but the answer is still just the last
                // 8.
                EXPECT_EQ(frame.answer().size(), c.answerSize);
                // The one 5-byte answer among the cases is the exception.
                EXPECT_EQ(answerResult(frame.answer()), c.answerSize == 5 ? 2 : 0);
            }
        }
    }
}

// Bytes beyond the answer are left to the caller, who learns from the returned count how many were
// used: 25 of echo and 8 of answer, out of 35. A complete frame takes nothing more.
TEST(ReplyFrame, TakesNoMoreThanTheAnswerNeeds) {
    ReplyFrame frame;
    frame.start(kLookalikeWrite);
    const std::vector<std::uint8_t> received =
        kLookalikeWrite + kLookalikeAnswer + std::vector<std::uint8_t>{0xAA, 0xBB};
    EXPECT_EQ(frame.take(received, 7), kLookalikeWrite.size() + kLookalikeAnswer.size());
    EXPECT_TRUE(frame.complete());
    EXPECT_EQ(frame.take(received, 8), 0U);
}

// Tells that the request has come back in full and the answer has not begun. Both the number of
// bytes and their content count, so each of the two is broken in turn below.
TEST(ReplyFrame, EchoedOnlyWhileTheWholeRequestAndNothingAfterItIsIn) {
    ReplyFrame frame;
    frame.start(kRequest);
    EXPECT_FALSE(frame.echoed()) << "nothing in";
    EXPECT_EQ(frame.take(first(kRequest, 7), 1), 7U);
    EXPECT_FALSE(frame.echoed()) << "the echo's start";
    frame.add(kRequest.back());
    EXPECT_TRUE(frame.echoed()) << "the whole echo";
    frame.add(kAnswer.front());
    EXPECT_FALSE(frame.echoed()) << "the answer has begun";

    frame.start(kLookalikeWrite);
    // These 8 bytes match the start of the request, but the request is 25 bytes long.
    frame.take(kLookalikeAnswer, 1);
    EXPECT_FALSE(frame.echoed()) << "a whole answer, shorter than the request";
    frame.start(kRequest);
    // The slave address is 0x02 instead of 0x01, with the length of 8 unchanged.
    frame.take(std::vector<std::uint8_t>{0x02, 0x03, 0x00, 0x8C, 0x00, 0x02, 0x00, 0x00}, 1);
    EXPECT_FALSE(frame.echoed()) << "as long as the request but unlike it";
}

// The length is worked out from the answer's own bytes, so a stray byte behind it does no harm and
// half an answer counts as none. A function other than read, write or their exceptions tells no
// length and gives NoAnswer, even with a valid CRC. A wrong CRC takes precedence over an
// exception's code.
TEST(JudgeReply, WhatAnAnswerAmountsToForItsRequest) {
    std::vector<std::uint8_t> badCrc = kAnswer;
    badCrc.back() ^= 0x01;
    std::vector<std::uint8_t> badException = framed({0x01, 0x83, 0x02});
    badException.back() ^= 0x01;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> request, answer;
        ReplyVerdict verdict;
    };
    // Three bytes are enough for WrongFunction: a write's answer to a read is recognised before
    // its length and CRC can be checked.
    const Case cases[] = {
        {"the answer", kRequest, kAnswer, ReplyVerdict::Answered},
        {"the answer, a stray byte after it", kRequest, kAnswer + std::vector<std::uint8_t>{0xAA},
         ReplyVerdict::Answered},
        {"the write's answer", kLookalikeWrite, kLookalikeAnswer, ReplyVerdict::Answered},
        {"an exception", kRequest, framed({0x01, 0x83, 0x02}), ReplyVerdict::Refused},
        {"an exception with a wrong CRC", kRequest, badException, ReplyVerdict::Garbled},
        {"a wrong CRC", kRequest, badCrc, ReplyVerdict::Garbled},
        {"another slave's answer", kRequest, framed({0x02, 0x03, 0x04, 0, 0x15, 0, 0x0A}),
         ReplyVerdict::Foreign},
        {"another slave's exception", kRequest, framed({0x02, 0x83, 0x02}), ReplyVerdict::Foreign},
        {"a write's answer to a read", kRequest, framed({0x01, 0x10, 0x00, 0x8C, 0x00, 0x02}),
         ReplyVerdict::WrongFunction},
        {"the start of a write's answer to a read",
         kRequest,
         {0x01, 0x10, 0x00},
         ReplyVerdict::WrongFunction},
        {"a read's answer to a write", kLookalikeWrite, kAnswer, ReplyVerdict::WrongFunction},
        {"half an answer", kRequest, first(kAnswer, 5), ReplyVerdict::NoAnswer},
        {"nothing", kRequest, {}, ReplyVerdict::NoAnswer},
        {"a function whose length its bytes do not tell", kRequest,
         framed({0x01, 0x04, 0x02, 0x00, 0x01}), ReplyVerdict::NoAnswer},
        {"another slave, a function not told", kRequest, std::vector<std::uint8_t>(12, 0x05),
         ReplyVerdict::NoAnswer},
    };
    for (const Case& c : cases)
        EXPECT_EQ(judgeReply(c.request, c.answer), c.verdict) << c.what;
}

} // namespace
} // namespace modbus
