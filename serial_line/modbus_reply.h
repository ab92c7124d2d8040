// The master's view of one request on the line: the frame it sent, the bytes that came back,
// and what they amount to. Pure value code, no I/O.
#pragma once

#include "modbus_rtu.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace vortanmb32 {

inline constexpr std::size_t kFrameCapacity = 300;

// Time the answer has to start, in whole milliseconds: (extraChars + 2 x count + 28) characters
// of 11 bits at baud. Worked in 64 bits and kept within what a wrapping 32-bit tick count can
// tell apart, so that no extraChars overflows into a deadline in the past. baud must be above 0.
constexpr std::uint32_t replyWindowMs(std::int32_t extraChars, std::int32_t count,
                                      std::int32_t baud) noexcept {
    const std::int64_t characters =
        std::int64_t{extraChars} + 2 * std::int64_t{count} + std::int64_t{28};
    const std::int64_t ms = characters * 11000 / std::max<std::int64_t>(baud, 1);
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::int32_t>::max()));
}

// Collects the bytes received for one request. On a two-wire line the request itself comes back
// first; as long as every byte matches the request the bytes may be that echo, and the answer
// is looked for after it.
class ReplyFrame {
public:
    constexpr void start(std::span<const std::uint8_t> sent) noexcept {
        requestLength_ = std::min(sent.size(), kFrameCapacity);
        std::copy_n(sent.begin(), requestLength_, request_.begin());
        replyLength_ = 0;
        echoPending_ = true;
    }

    // Bytes needed before the answer can be judged: 8, or once the answer shows its kind, 5 plus
    // the byte count for a read and 5 for an exception; the echo's length on top while pending.
    constexpr std::size_t ExpectedReplyLength() const noexcept {
        const std::size_t echo = echoLength();
        const std::span<const std::uint8_t> in = answer();
        std::size_t length = 8;
        if (in.size() > 3 && in[1] == modbus::kReadHolding)
            length = 5U + in[2];
        else if (in.size() > 2 && (in[1] & modbus::kExceptionBit) != 0)
            length = 5;
        return length + echo;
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

    // The bytes received without the echo.
    constexpr std::span<const std::uint8_t> answer() const noexcept {
        const std::size_t echo = std::min(echoLength(), replyLength_);
        return std::span<const std::uint8_t>(reply_).subspan(echo, replyLength_ - echo);
    }

    constexpr std::span<const std::uint8_t> request() const noexcept {
        return std::span<const std::uint8_t>(request_).first(requestLength_);
    }
    constexpr std::size_t replyLength() const noexcept { return replyLength_; }
    constexpr bool echoPending() const noexcept { return echoPending_; }

private:
    constexpr std::size_t echoLength() const noexcept { return echoPending_ ? requestLength_ : 0; }

    std::array<std::uint8_t, kFrameCapacity> request_{};
    std::size_t requestLength_ = 0;
    std::array<std::uint8_t, kFrameCapacity> reply_{};
    std::size_t replyLength_ = 0;
    bool echoPending_ = false;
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
