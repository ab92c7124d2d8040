/*
 * Picks the queued fault, if any, that a request meets, and edits reply frames to look damaged.
 * next() tries silence first, then takeAimed(), then the unaimed queues in a fixed order. Picking
 * anything but silence uses up one count, so next() must be called once per request. The countdown
 * to silence moves separately, through answered().
 */
#include "faults.h"

#include "modbus_rtu.h"

namespace drivesim {

namespace {
constexpr auto kBusy = static_cast<std::uint8_t>(modbus::Exception::Busy);
} // namespace

std::optional<std::int32_t> requestRegister(std::span<const std::uint8_t> frame) {
    if (frame.size() < 4)
        return std::nullopt;
    // The wire address is big-endian and counts from the first holding register: bytes 0x00 0x1E
    // give 30, register 40031.
    return modbus::kFirstRegister + (frame[2] << 8 | frame[3]);
}

void FaultQueue::drop(std::size_t n, FaultTarget target) {
    if (n > 0)
        aimed_.push_back({Fault::Drop, 0, target, n});
}

void FaultQueue::exception(std::uint8_t code, std::size_t n, FaultTarget target) {
    if (n > 0)
        aimed_.push_back({Fault::Exception, code, target, n});
}

void FaultQueue::badCrc(std::size_t n, FaultTarget target) {
    if (n > 0)
        aimed_.push_back({Fault::BadCrc, 0, target, n});
}

void FaultQueue::shortRead(std::size_t dataBytes, FaultTarget target) {
    aimed_.push_back({Fault::ShortRead, 0, target, 1, dataBytes});
}

void FaultQueue::wrongByte(FaultTarget target) {
    aimed_.push_back({Fault::WrongByte, 0, target, 1});
}

std::optional<FaultDecision> FaultQueue::takeAimed(std::span<const std::uint8_t> frame) {
    const auto reg = requestRegister(frame);
    if (!reg)
        return std::nullopt;
    const bool write = frame[1] == modbus::kWriteMultiple;
    const bool read = frame[1] == modbus::kReadHolding;
    // Every aimed fault waiting for this register counts the request; the first one due
    // takes it. A wrong byte waits for a write, a short read for a read.
    std::optional<FaultDecision> taken;
    for (auto it = aimed_.begin(); it != aimed_.end();) {
        if (it->target.reg != *reg || (it->fault == Fault::WrongByte && !write) ||
            (it->fault == Fault::ShortRead && !read)) {
            ++it;
            continue;
        }
        // Skips count down even when an earlier fault has taken this request. With skips 0 and 1
        // on one register, the first fault takes request one and the second takes request two.
        if (it->target.skip > 0) {
            --it->target.skip;
            ++it;
            continue;
        }
        // A fault that is due but comes second keeps its count for a later matching request.
        if (taken) {
            ++it;
            continue;
        }
        taken = FaultDecision{it->fault, it->code, {}, it->dataBytes};
        if (--it->count == 0)
            it = aimed_.erase(it);
        else
            ++it;
    }
    return taken;
}

void FaultQueue::busy(std::size_t n) {
    exception(kBusy, n);
}

void FaultQueue::silentAfter(std::size_t n) {
    // A count above 0 also ends a silence already in force; the drive then answers n more
    // requests.
    silent_ = n == 0;
    answersLeft_.reset();
    if (n > 0)
        answersLeft_ = n;
}

void FaultQueue::answered() {
    // With 2 answers left, the first call leaves 1 and the second turns silence on.
    if (answersLeft_ && --*answersLeft_ == 0) {
        silent_ = true;
        answersLeft_.reset();
    }
}

void FaultQueue::exception(std::uint8_t code, std::size_t n) {
    if (n > 0)
        exceptions_.push_back({code, n});
}

FaultDecision FaultQueue::next(std::span<const std::uint8_t> frame) {
    FaultDecision d;
    // Silence returns before takeAimed(), so requests met while silent use up no skips or counts.
    if (silent_) {
        d.fault = Fault::Silent;
    } else if (auto aimed = takeAimed(frame)) {
        d = std::move(*aimed);
    } else if (!raw_.empty()) {
        d.fault = Fault::RawReply;
        d.bytes = std::move(raw_.front());
        raw_.pop_front();
    } else if (!exceptions_.empty()) {
        d.fault = Fault::Exception;
        d.exceptionCode = exceptions_.front().code;
        if (--exceptions_.front().count == 0)
            exceptions_.pop_front();
    } else if (drop_ > 0) {
        d.fault = Fault::Drop;
        --drop_;
    } else if (!noise_.empty()) {
        d.fault = Fault::Noise;
        d.bytes.resize(noise_.front());
        noise_.pop_front();
        std::uniform_int_distribution<int> byte(0, 255);
        for (auto& b : d.bytes)
            b = static_cast<std::uint8_t>(byte(noiseSource_));
    } else if (badCrc_ > 0) {
        d.fault = Fault::BadCrc;
        --badCrc_;
    }
    return d;
}

void shortenReadReply(std::vector<std::uint8_t>& frame, std::size_t dataBytes) {
    // slave, function, byte count, data, CRC; an exception answer has no data to shorten.
    if (frame.size() < 5 || frame[1] != modbus::kReadHolding || dataBytes >= frame[2])
        return;
    frame[2] = static_cast<std::uint8_t>(dataBytes);
    // Three header bytes, the data and two CRC bytes: keeping 4 data bytes gives a 9-byte frame.
    // The last two bytes are then old contents, so the CRC has to be set again.
    frame.resize(3 + dataBytes + 2);
    modbus::setCrc(frame);
}

void corruptCrc(std::vector<std::uint8_t>& frame) {
    if (frame.size() < 2)
        return;
    frame[frame.size() - 1] ^= 0xFF;
    frame[frame.size() - 2] ^= 0xFF;
}

} // namespace drivesim
