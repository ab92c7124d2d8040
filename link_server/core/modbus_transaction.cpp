#include "modbus_transaction.h"

#include "drive_map.h"
#include "line_rules.h"
#include "link_error.h"
#include "modbus_rtu.h"

#include <array>
#include <chrono>

namespace vortan {

std::vector<std::uint8_t> ModbusLine::ModbusTransaction(std::uint8_t function, std::int32_t reg,
                                                        std::int32_t count,
                                                        std::span<const std::uint8_t> data,
                                                        std::int16_t retries,
                                                        std::optional<double> replyStart) {
    if (!channel_.PortOpen())
        throw LinkError::Lost(err::PortNotOpen);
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

std::vector<std::uint8_t> ModbusLine::CollectReply(std::optional<std::size_t>& expected,
                                                   double sendSeconds,
                                                   std::optional<double> replyStart) {
    std::vector<std::uint8_t> reply;
    reply.reserve(kLongestReply);
    double start = clock_.Now();
    // The first byte cannot come before the request has left the line.
    double silence = sendSeconds + replyStart.value_or(timings_.replySilence);
    for (;;) {
        // Nothing can be there before the request has gone out: sleep first, read after.
        waiter_.WaitForInput(channel_, clock_.Remaining(start, silence));
        // Never more than the reply still owes: what follows it is left for the flush before
        // the next request, as a byte-by-byte read would leave it.
        const std::size_t wanted = (expected ? *expected : kLongestReply) - reply.size();
        const std::size_t before = reply.size();
        reply.resize(before + wanted);
        const std::size_t taken = channel_.InputBytes(std::span(reply).subspan(before));
        reply.resize(before + taken);
        if (taken > 0) {
            start = clock_.Now();
            lastHeard_ = start;
            silence = timings_.replySilence;
            if (!expected && reply.size() >= 3) {
                expected = modbus::expectedReplyLength(reply);
                if (expected && reply.size() > *expected)
                    reply.resize(*expected);
            }
            if (expected && reply.size() >= *expected)
                return reply;
            if (reply.size() >= kLongestReply)
                return reply;
            continue;
        }
        if (clock_.TimedOut(start, silence))
            return reply;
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
    std::vector<std::uint8_t> frame(modbus::requestLength(function, wireCount));
    modbus::buildRequest(frame, ModbusAddress, function, reg, wireCount, data);
    if (LogFrames)
        log_.LogByteArray2File(false, frame);
    channel_.OutputChar(frame);
    ++requestsSent_;
    if (NoReplyAwaited())
        return {};

    std::optional<std::size_t> expected;
    const std::vector<std::uint8_t> reply =
        CollectReply(expected, channel_.LineSeconds(frame.size()), replyStart);
    if (LogFrames && !reply.empty())
        log_.LogByteArray2File(true, reply);

    const bool fromOurSlave = !reply.empty() && reply[0] == ModbusAddress;
    if (fromOurSlave && reply.size() >= 3 &&
        (reply[1] == modbus::kReadHolding || reply[1] == modbus::kWriteMultiple) &&
        reply[1] != function)
        throw LinkError::Lost(err::FunctionMismatch);
    if (!expected || reply.size() < *expected)
        throw LinkError::Lost(err::Timeout);
    // Another slave's answer is not the answer to this request: it is repeated like a
    // garbled reply.
    if (!fromOurSlave)
        throw LinkError::Lost(err::CrcError);
    const bool exception = (reply[1] & modbus::kExceptionBit) != 0;
    // A refusal is taken only with its CRC right: a damaged reply says nothing about the drive.
    if (!modbus::crcOk(std::span(reply).first(*expected)))
        throw LinkError::Lost(err::CrcError);
    // Any exception answer means the drive did not do what was asked; a write taken as done
    // here would leave the memory pointer ahead of what the drive holds.
    if (exception)
        throw LinkError::Refused(reply[2]);
    if (function != modbus::kReadHolding)
        return {};
    if (!ByteCountFits(reg, count, reply[2]))
        throw LinkError::Lost(err::CrcError);
    return {reply.begin() + 3, reply.begin() + static_cast<std::ptrdiff_t>(*expected) - 2};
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
