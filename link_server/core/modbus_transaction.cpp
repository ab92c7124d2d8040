#include "modbus_transaction.h"

#include "drive_map.h"
#include "line_rules.h"
#include "link_error.h"
#include "modbus_rtu.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace vortan {

std::vector<std::uint8_t> ModbusLine::ModbusTransaction(std::uint8_t function, std::int32_t reg,
                                                        std::int32_t count,
                                                        std::span<const std::uint8_t> data,
                                                        std::int16_t retries,
                                                        std::optional<double> replyStart) {
    if (!channel_.PortOpen())
        channel_.NotOpen();
    if (function == modbus::kReadHolding && NoReplyAwaited())
        throw LinkError(err::IllegalModbusAddress);
    int attempts = 0;
    for (;;) {
        try {
            return Attempt(function, reg, count, data, replyStart);
        } catch (ServerError& e) {
            const bool timeout = IsLinkError(e, err::Timeout);
            if (!(timeout && replyStart))
                log_.LogErrorString2File(e.description());
            const bool repeatable = timeout || IsLinkError(e, err::CrcError);
            if (attempts < retries && repeatable) {
                ++attempts;
                continue;
            }
            throw;
        }
    }
}

namespace {

// The reply reader's ticks are whole milliseconds since the request was handed to the port.
std::uint32_t Ticks(double seconds) {
    return static_cast<std::uint32_t>(std::max(seconds, 0.0) * 1000.0);
}

} // namespace

void ModbusLine::CollectReply(modbus::ReplyFrame& frame, double sendSeconds,
                              std::optional<double> replyStart) {
    const double sent = clock_.Now();
    const auto now = [&] { return Ticks(clock_.Since(sent)); };
    const std::uint32_t sendEnd = Ticks(sendSeconds);
    const std::uint32_t firstByte = Ticks(replyStart.value_or(timings_.replySilence));
    const std::uint32_t silence = Ticks(timings_.replySilence);
    // A whole answer that may still be the echo's start is taken once the line has been quiet
    // this long after it.
    const std::uint32_t quiet = modbus::frameGapMs(channel_.BaudRate());
    std::uint32_t lastByte = 0;
    std::array<std::uint8_t, modbus::kFrameCapacity> chunk{};
    for (;;) {
        // The answer's first byte is awaited from the end of the send, or from the end of the
        // echo when that comes later: the echo is our own sending. Bytes that may be the
        // answer's start end at the silence after them, as any answer does.
        const std::uint32_t deadline = frame.replyLength() == 0 ? sendEnd + firstByte
                                       : frame.echoed() ? std::max(sendEnd, lastByte) + firstByte
                                                        : lastByte + silence;
        const modbus::ReplyStep step = frame.settle(now(), deadline, quiet);
        if (step == modbus::ReplyStep::Judge || step == modbus::ReplyStep::NoAnswer)
            return;
        // Nothing can be there before the request has gone out: sleep first, read after.
        waiter_.WaitForInput(channel_, frame.msUntilChange(now(), deadline, quiet) / 1000.0);
        while (!frame.complete() && !frame.full()) {
            // Never more than the reply still owes: what follows it is left for the flush
            // before the next request, as a byte-by-byte read would leave it.
            const std::size_t owed =
                std::min(frame.ExpectedReplyLength(), chunk.size()) - frame.replyLength();
            const std::size_t taken = channel_.InputBytes(std::span(chunk).first(owed));
            if (taken == 0)
                break;
            lastByte = now();
            lastHeard_ = clock_.Now();
            frame.take(std::span(chunk).first(taken), lastByte);
        }
    }
}

void ModbusLine::KeepRequestSilence() {
    if (!lastHeard_)
        return;
    const double silence = channel_.BaudRate() > modbus::kFastLineSpeed
                               ? std::chrono::duration<double>(modbus::kFastLineSilence).count()
                               : channel_.LineSeconds(1) * modbus::kRequestSilenceCharacters;
    for (double left = clock_.Remaining(*lastHeard_, silence); left > 0;
         left = clock_.Remaining(*lastHeard_, silence)) {
        waiter_.WaitForInput(channel_, left);
        // Bytes heard meanwhile (a late reply, noise) start the silence again.
        std::array<std::uint8_t, 64> discard{};
        while (channel_.InputBytes(discard) > 0)
            lastHeard_ = clock_.Now();
    }
}

std::vector<std::uint8_t> ModbusLine::Attempt(std::uint8_t function, std::int32_t reg,
                                              std::int32_t count,
                                              std::span<const std::uint8_t> data,
                                              std::optional<double> replyStart) {
    if (function == modbus::kWriteMultiple &&
        (count < 0 || data.size() < 2 * static_cast<std::size_t>(count)))
        throw LinkError(err::NotEnoughData);
    try {
        return Exchange(function, reg, count, data, replyStart);
    } catch (ServerError& e) {
        // The port gone, or reopened by someone else, while the request was out: nothing came
        // back that could be an answer.
        if (e.outcome() == LineOutcome::NotFromLine &&
            (IsLinkError(e, err::PortNotOpen) || IsLinkError(e, err::OpenPortBeforeReading)))
            e.markLost();
        throw;
    }
}

std::vector<std::uint8_t> ModbusLine::Exchange(std::uint8_t function, std::int32_t reg,
                                               std::int32_t count,
                                               std::span<const std::uint8_t> data,
                                               std::optional<double> replyStart) {
    KeepRequestSilence();
    channel_.FlushCombuffer();
    const auto wireCount = static_cast<std::uint32_t>(count);
    std::vector<std::uint8_t> request(modbus::requestLength(function, wireCount));
    modbus::buildRequest(request, ModbusAddress, function, reg, wireCount, data);
    if (LogFrames)
        log_.LogByteArray2File(false, request);
    channel_.OutputChar(request);
    ++requestsSent_;
    if (NoReplyAwaited())
        return {};

    modbus::ReplyFrame frame;
    frame.start(request);
    CollectReply(frame, channel_.LineSeconds(request.size()), replyStart);
    const std::span<const std::uint8_t> reply = frame.answer();
    if (LogFrames && !reply.empty())
        log_.LogByteArray2File(true, reply);

    switch (modbus::judgeReply(request, reply)) {
    case modbus::ReplyVerdict::WrongFunction:
        throw LinkError::Lost(err::FunctionMismatch);
    case modbus::ReplyVerdict::NoAnswer:
        throw LinkError::Lost(err::Timeout);
    // Another slave's answer is not the answer to this request: it is repeated like a garbled
    // reply.
    case modbus::ReplyVerdict::Foreign:
    case modbus::ReplyVerdict::Garbled:
        throw LinkError::Lost(err::CrcError);
    // Any exception answer means the drive did not do what was asked; a write taken as done
    // here would leave the memory pointer ahead of what the drive holds.
    case modbus::ReplyVerdict::Refused:
        throw LinkError::Refused(reply[2]);
    case modbus::ReplyVerdict::Answered:
        break;
    }
    if (function != modbus::kReadHolding)
        return {};
    if (!ByteCountFits(reg, count, reply[2]))
        throw LinkError::Lost(err::CrcError);
    const std::size_t length = modbus::expectedReplyLength(reply).value_or(reply.size());
    return {reply.begin() + 3, reply.begin() + static_cast<std::ptrdiff_t>(length) - 2};
}

bool ByteCountFits(std::int32_t reg, std::int32_t count, std::uint8_t byteCount) {
    // From the first special register on the count field carries a parameter and the drive answers
    // with a length of its own; below, every register asked for is two bytes.
    // The memory window is the exception: it gives two bytes per register asked for, and a
    // reply of another length would shift every byte after it.
    if (reg >= drive::kFirstSpecialRegister && reg != drive::kMemoryWindowRegister)
        return byteCount > 0;
    return byteCount == 2 * (static_cast<std::uint32_t>(count) & 0xFFFFU);
}

} // namespace vortan
