// The master's view of one request on the line: the frame it sent, the bytes that came back,
// and what they amount to. Pure value code, no I/O.
#pragma once

#include "line_rules.h"
#include "modbus_rtu.h"
#include "tick_clock.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vortanmb32 {

inline constexpr std::size_t kFrameCapacity = 300;
// An answer's length while its first bytes do not tell it: a write's answer, the shortest whole
// answer but an exception's.
inline constexpr std::size_t kUntoldAnswerLength = 8;

// The time the answer has to start, shared with the link server.
using modbus::replyWindowMs;

// The gap that ends a frame; it times the echo check here, not the request.
using modbus::frameGapMs;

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
        return in.size() == answerLength(in) && modbus::crcOk(in);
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

private:
    constexpr std::size_t echoLength() const noexcept { return echoPending_ ? requestLength_ : 0; }

    constexpr std::span<const std::uint8_t> received() const noexcept {
        return std::span<const std::uint8_t>(reply_).first(replyLength_);
    }

    // Length of the answer that starts with in, as far as its first bytes tell.
    static constexpr std::size_t answerLength(std::span<const std::uint8_t> in) noexcept {
        return modbus::expectedReplyLength(in).value_or(kUntoldAnswerLength);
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

// 0 for a correct answer, the exception code of an exception answer, -1 for a wrong CRC.
// Address, function and count are not compared with the request.
constexpr std::int32_t answerResult(std::span<const std::uint8_t> answer) noexcept {
    if (!modbus::crcOk(answer))
        return -1;
    if (answer.size() >= 3 && (answer[1] & modbus::kExceptionBit) != 0)
        return answer[2];
    return 0;
}

// Register values a read answer carries: half its byte count, at most the number asked for, and
// never more than the bytes actually received (a frame cut short at the buffer's end).
constexpr std::size_t readValueCount(std::span<const std::uint8_t> answer,
                                     std::int32_t asked) noexcept {
    if (answer.size() < 5 || answer[1] != modbus::kReadHolding || asked <= 0)
        return 0;
    const std::size_t carried = std::min<std::size_t>(answer[2], answer.size() - 5) / 2;
    return std::min(carried, static_cast<std::size_t>(asked));
}

// Value i of a read answer, high byte first.
constexpr std::uint16_t readValue(std::span<const std::uint8_t> answer, std::size_t i) noexcept {
    return static_cast<std::uint16_t>((answer[3 + 2 * i] << 8) | answer[4 + 2 * i]);
}

} // namespace vortanmb32
