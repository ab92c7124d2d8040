// Cuts the byte stream from the PC into request frames. A frame of a known function ends
// when its announced length is in (8 bytes for function 3, 9 + byte count for function
// 16); a frame of any other function ends at a silence. A silence also throws away a
// partial frame, which is how the reader finds the start of the next frame after noise.
// The buffer has a fixed size: a flood is discarded, never stored beyond it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace drivesim {

class FrameReader {
public:
    using Clock = std::chrono::steady_clock;
    // The longest frame a request header can announce: function 16 with byte count 255.
    static constexpr std::size_t kMaxFrame = 9 + 255;
    // A pseudo-terminal may hand over one frame in pieces when the machine is busy, so
    // the silence that ends a frame is never taken shorter than this.
    static constexpr std::chrono::milliseconds kMinSilence{20};

    // 3.5 character times of 11 bits at baud, or kMinSilence when that is longer.
    static Clock::duration silenceFor(std::uint32_t baud);

    void setSilence(Clock::duration silence) { silence_ = silence; }

    // Takes bytes that arrived at `now` and returns the frames they complete, in order.
    std::vector<std::vector<std::uint8_t>> feed(std::span<const std::uint8_t> bytes,
                                                Clock::time_point now);

    // While bytes of an unfinished frame wait: the moment the line counts as silent.
    std::optional<Clock::time_point> silenceDeadline() const;

    // To be called once the deadline has passed: returns the waiting frame of an unknown
    // function (its end is the silence), or drops an unfinished frame of a known one.
    std::optional<std::vector<std::uint8_t>> silence(Clock::time_point now);

    // When the first byte of each frame that the last feed() or silence() returned arrived.
    const std::vector<Clock::time_point>& frameStarts() const { return starts_; }

    std::size_t pending() const { return size_; }
    std::size_t discardedBytes() const { return discarded_; }

private:
    std::optional<std::size_t> expectedLength() const;
    std::optional<std::vector<std::uint8_t>> cut();

    std::array<std::uint8_t, kMaxFrame> buffer_{};
    std::size_t size_ = 0;
    std::size_t discarded_ = 0;
    Clock::time_point last_{};
    Clock::time_point first_{}; // arrival of buffer_[0]
    std::vector<Clock::time_point> starts_;
    Clock::duration silence_ = kMinSilence;
};

} // namespace drivesim
