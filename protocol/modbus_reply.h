// The master's view of one request on the line: the frame it sent, the bytes that came back,
// and what they amount to. The serial line library and the link server read their replies
// with it alike. Pure value code, no I/O.
#pragma once

#include "modbus_rtu.h"
#include "ticks.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace modbus {

inline constexpr std::size_t kFrameCapacity = 300;
// An answer's length while its first bytes do not tell it: a write's answer, the shortest whole
// answer but an exception's.
inline constexpr std::size_t kUntoldAnswerLength = 8;

// What the master makes of the bytes in so far when no further byte is waiting.
enum class ReplyStep {
    Judge,      // the answer is in: check it
    AwaitBytes, // more bytes are needed, and the deadline has not passed
    AwaitQuiet, // a whole answer that may also be the start of the echo: see if more follow
    NoAnswer,   // the deadline passed without a whole answer
};

// Collects the bytes received for one request. On a two-wire line the request itself comes back
// first; as long as every byte matches the request the bytes may be that echo, and the answer
// is looked for after it. An answer can match the request's first bytes too (a write answer
// repeats the request's first six bytes, and its CRC may equal the next two): when the bytes
// in form a whole, correct answer, the line going quiet after them says it was the answer,
// because an echo goes on without a gap.
class ReplyFrame {
public:
    constexpr void start(std::span<const std::uint8_t> sent) noexcept {
        requestLength_ = std::min(sent.size(), kFrameCapacity);
        std::copy_n(sent.begin(), requestLength_, request_.begin());
        replyLength_ = 0;
        echoPending_ = true;
        lastByteAt_ = 0;
    }

    // Bytes needed before the answer can be judged: the answer's length once its first bytes
    // tell it, 8 until then and for a function the master does not know; the echo's length on
    // top while pending.
    constexpr std::size_t ExpectedReplyLength() const noexcept {
        return answerLength(answer()) + echoLength();
    }

    constexpr bool complete() const noexcept { return replyLength_ >= ExpectedReplyLength(); }
    constexpr bool full() const noexcept { return replyLength_ >= kFrameCapacity; }

    constexpr void add(std::uint8_t byte) noexcept {
        if (full())
            return;
        if (echoPending_ && replyLength_ < requestLength_ && byte != request_[replyLength_])
            echoPending_ = false;
        reply_[replyLength_++] = byte;
    }

    // Takes bytes that were read at tick `at`, as many as the answer still needs; returns how
    // many it took. The rest belong to no request.
    constexpr std::size_t take(std::span<const std::uint8_t> bytes, std::uint32_t at) noexcept {
        std::size_t taken = 0;
        while (taken < bytes.size() && !complete() && !full())
            add(bytes[taken++]);
        if (taken > 0)
            lastByteAt_ = at;
        return taken;
    }

    // The bytes in, all equal to the request's first bytes and fewer than the whole request, are
    // by themselves an answer of the length its own bytes call for, with a correct CRC.
    constexpr bool answerOrEcho() const noexcept {
        if (!echoPending_ || replyLength_ >= requestLength_)
            return false;
        const std::span<const std::uint8_t> in = received();
        return in.size() == answerLength(in) && crcOk(in);
    }

    // Decides, at tick now with no further byte waiting, what the bytes in amount to. When the
    // line has stayed quiet for more than quietMs after an answerOrEcho(), the echo check ends
    // and those bytes are the answer.
    constexpr ReplyStep settle(std::uint32_t now, std::uint32_t deadline,
                               std::uint32_t quietMs) noexcept {
        if (complete() || full())
            return ReplyStep::Judge;
        if (answerOrEcho()) {
            if (!quietPassed(now, quietMs))
                return ReplyStep::AwaitQuiet;
            echoPending_ = false;
            return ReplyStep::Judge;
        }
        return deadlinePassed(now, deadline) ? ReplyStep::NoAnswer : ReplyStep::AwaitBytes;
    }

    // How long settle() may go on answering as at now if no byte arrives: until the line has
    // been quiet long enough, or until the deadline has passed. At least 1.
    constexpr std::int32_t msUntilChange(std::uint32_t now, std::uint32_t deadline,
                                         std::uint32_t quietMs) const noexcept {
        const std::uint32_t until = answerOrEcho() ? lastByteAt_ + quietMs : deadline;
        return std::max(millisecondsLeft(now, until) + 1, 1);
    }

    // The bytes received without the echo.
    constexpr std::span<const std::uint8_t> answer() const noexcept {
        const std::size_t echo = std::min(echoLength(), replyLength_);
        return received().subspan(echo);
    }

    constexpr std::span<const std::uint8_t> request() const noexcept {
        return std::span<const std::uint8_t>(request_).first(requestLength_);
    }
    constexpr std::size_t replyLength() const noexcept { return replyLength_; }
    constexpr bool echoPending() const noexcept { return echoPending_; }
    // The whole request has come back and nothing after it yet: the answer is still to start,
    // and its time counts from here, as the echo is the master's own sending.
    constexpr bool echoed() const noexcept {
        return echoPending_ && requestLength_ > 0 && replyLength_ == requestLength_;
    }

private:
    constexpr std::size_t echoLength() const noexcept { return echoPending_ ? requestLength_ : 0; }

    constexpr std::span<const std::uint8_t> received() const noexcept {
        return std::span<const std::uint8_t>(reply_).first(replyLength_);
    }

    // Length of the answer that starts with in, as far as its first bytes tell.
    static constexpr std::size_t answerLength(std::span<const std::uint8_t> in) noexcept {
        return expectedReplyLength(in).value_or(kUntoldAnswerLength);
    }

    constexpr bool quietPassed(std::uint32_t now, std::uint32_t quietMs) const noexcept {
        return deadlinePassed(now, lastByteAt_ + quietMs);
    }

    std::array<std::uint8_t, kFrameCapacity> request_{};
    std::size_t requestLength_ = 0;
    std::array<std::uint8_t, kFrameCapacity> reply_{};
    std::size_t replyLength_ = 0;
    bool echoPending_ = false;
    std::uint32_t lastByteAt_ = 0;
};

// What an answer, checked against its request, amounts to for a master that compares it: the
// request's own answer (Answered; the caller judges its data), its exception (Refused, code in
// answer[2]), or nothing the request can be said to have got: no whole answer (NoAnswer; also
// one of a function whose length its bytes do not tell), another slave's answer (Foreign), a
// read's or write's answer to the other of the two (WrongFunction), or a wrong CRC (Garbled).
// An exception is taken only with a correct CRC: a damaged reply says nothing about the slave.
enum class ReplyVerdict { Answered, Refused, NoAnswer, Foreign, WrongFunction, Garbled };

constexpr ReplyVerdict judgeReply(std::span<const std::uint8_t> request,
                                  std::span<const std::uint8_t> answer) noexcept {
    if (request.size() < 2)
        return ReplyVerdict::NoAnswer;
    const bool fromTheSlave = !answer.empty() && answer[0] == request[0];
    // Told before the length: a read answered as a write is as wrong as it gets.
    if (fromTheSlave && answer.size() >= 3 &&
        (answer[1] == kReadHolding || answer[1] == kWriteMultiple) && answer[1] != request[1])
        return ReplyVerdict::WrongFunction;
    const std::optional<std::size_t> length = expectedReplyLength(answer);
    if (!length || answer.size() < *length)
        return ReplyVerdict::NoAnswer;
    if (!fromTheSlave)
        return ReplyVerdict::Foreign;
    if (!crcOk(answer.first(*length)))
        return ReplyVerdict::Garbled;
    return (answer[1] & kExceptionBit) != 0 ? ReplyVerdict::Refused : ReplyVerdict::Answered;
}

// 0 for a correct answer, the exception code of an exception answer, -1 for a wrong CRC: the
// serial line library's result. Address, function and count are not compared with the request.
constexpr std::int32_t answerResult(std::span<const std::uint8_t> answer) noexcept {
    if (!crcOk(answer))
        return -1;
    if (answer.size() >= 3 && (answer[1] & kExceptionBit) != 0)
        return answer[2];
    return 0;
}

// Register values a read answer carries: half its byte count, at most the number asked for, and
// never more than the bytes actually received (a frame cut short at the buffer's end).
constexpr std::size_t readValueCount(std::span<const std::uint8_t> answer,
                                     std::int32_t asked) noexcept {
    if (answer.size() < 5 || answer[1] != kReadHolding || asked <= 0)
        return 0;
    const std::size_t carried = std::min<std::size_t>(answer[2], answer.size() - 5) / 2;
    return std::min(carried, static_cast<std::size_t>(asked));
}

// Value i of a read answer, high byte first.
constexpr std::uint16_t readValue(std::span<const std::uint8_t> answer, std::size_t i) noexcept {
    return static_cast<std::uint16_t>((answer[3 + 2 * i] << 8) | answer[4 + 2 * i]);
}

} // namespace modbus
