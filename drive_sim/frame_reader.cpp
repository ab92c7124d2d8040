/*
 * Collects line bytes in one fixed buffer and cuts them into frames, by announced length inside
 * feed() or by elapsed time in feed() and silence(). Both refill starts_, which runs parallel to
 * the frames they return, so frameStarts() must be read before the next call.
 */
#include "frame_reader.h"

#include "modbus_rtu.h"

#include <algorithm>

namespace drivesim {

FrameReader::Clock::duration FrameReader::silenceFor(std::uint32_t baud) {
    if (baud == 0)
        return kMinSilence;
    // In microseconds: 1200 baud gives 32082, about 32 ms, while 9600 gives 4009 and is raised to
    // the 20 ms minimum.
    const auto charTimes = std::chrono::microseconds(35ULL * 1'000'000ULL / baud * 11 / 10);
    return std::max<Clock::duration>(charTimes, kMinSilence);
}

std::optional<std::size_t> FrameReader::expectedLength() const {
    if (size_ < 2)
        return std::nullopt;
    if (buffer_[1] == modbus::kReadHolding)
        return modbus::kReadRequestLength;
    // The byte count is the seventh byte, so the length is unknown before that. A count of 2 makes
    // 11 bytes; 255 makes 264, exactly the buffer size.
    if (buffer_[1] == modbus::kWriteMultiple && size_ >= 7)
        return std::size_t{9} + buffer_[6];
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> FrameReader::cut() {
    std::optional<std::vector<std::uint8_t>> frame;
    // A lone byte has no function code yet, so it counts as unknown and is returned as a frame.
    const bool known =
        size_ >= 2 && (buffer_[1] == modbus::kReadHolding || buffer_[1] == modbus::kWriteMultiple);
    if (size_ > 0 && !known)
        frame.emplace(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size_));
    else
        discarded_ += size_;
    size_ = 0;
    return frame;
}

std::vector<std::vector<std::uint8_t>> FrameReader::feed(std::span<const std::uint8_t> bytes,
                                                         Clock::time_point now) {
    std::vector<std::vector<std::uint8_t>> frames;
    starts_.clear();
    if (bytes.empty())
        return frames;
    // The gap is judged before last_ moves on; otherwise old bytes would be joined to the new
    // ones.
    if (size_ > 0 && now - last_ >= silence_) {
        if (auto frame = cut()) {
            frames.push_back(std::move(*frame));
            starts_.push_back(first_);
        }
    }
    last_ = now;
    for (std::uint8_t b : bytes) {
        if (size_ == 0)
            first_ = now;
        buffer_[size_++] = b;
        const auto expected = expectedLength();
        if (expected && size_ == *expected) {
            frames.emplace_back(buffer_.begin(),
                                buffer_.begin() + static_cast<std::ptrdiff_t>(size_));
            starts_.push_back(first_);
            size_ = 0;
        } else if (size_ == buffer_.size()) {
            // Reached by unknown functions only, since the longest known frame completes at this
            // same size in the branch above.
            discarded_ += size_;
            size_ = 0;
        }
    }
    return frames;
}

std::optional<FrameReader::Clock::time_point> FrameReader::silenceDeadline() const {
    if (size_ == 0)
        return std::nullopt;
    return last_ + silence_;
}

std::optional<std::vector<std::uint8_t>> FrameReader::silence(Clock::time_point now) {
    starts_.clear();
    if (size_ == 0 || now - last_ < silence_)
        return std::nullopt;
    auto frame = cut();
    // cut() resets size_ but leaves first_ alone, so it still holds this frame's arrival time.
    if (frame)
        starts_.push_back(first_);
    return frame;
}

} // namespace drivesim
