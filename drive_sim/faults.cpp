#include "faults.h"

namespace drivesim {

namespace {
constexpr std::uint8_t kBusy = 6;
}

void FaultQueue::busy(std::size_t n) {
    exception(kBusy, n);
}

void FaultQueue::silentAfter(std::size_t n) {
    silent_ = n == 0;
    answersLeft_.reset();
    if (n > 0)
        answersLeft_ = n;
}

void FaultQueue::answered() {
    if (answersLeft_ && --*answersLeft_ == 0) {
        silent_ = true;
        answersLeft_.reset();
    }
}

void FaultQueue::exception(std::uint8_t code, std::size_t n) {
    if (n > 0)
        exceptions_.push_back({code, n});
}

FaultDecision FaultQueue::next() {
    FaultDecision d;
    if (silent_) {
        d.fault = Fault::Silent;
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

void corruptCrc(std::vector<std::uint8_t>& frame) {
    if (frame.size() < 2)
        return;
    frame[frame.size() - 1] ^= 0xFF;
    frame[frame.size() - 2] ^= 0xFF;
}

} // namespace drivesim
