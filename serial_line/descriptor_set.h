// A set of descriptor numbers that threads may change and ask about at the same time: one bit
// per number in a fixed array of atomic words, so it needs no lock, no allocation and no C++
// runtime beyond the header.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vortanmb32 {

template <std::size_t Capacity> class DescriptorSet {
public:
    constexpr DescriptorSet() = default;
    DescriptorSet(const DescriptorSet&) = delete;
    DescriptorSet& operator=(const DescriptorSet&) = delete;

    // False when fd lies outside 0 .. Capacity - 1 and so cannot be held.
    bool insert(std::int32_t fd) noexcept {
        if (!inRange(fd))
            return false;
        word(fd).fetch_or(bit(fd));
        return true;
    }

    // True when fd was in the set; only one of several threads erasing it at once gets true.
    bool erase(std::int32_t fd) noexcept {
        return inRange(fd) && (word(fd).fetch_and(~bit(fd)) & bit(fd)) != 0;
    }

    bool contains(std::int32_t fd) const noexcept {
        return inRange(fd) && (word(fd).load() & bit(fd)) != 0;
    }

private:
    static constexpr bool inRange(std::int32_t fd) noexcept {
        return fd >= 0 && static_cast<std::size_t>(fd) < Capacity;
    }
    static constexpr std::uint64_t bit(std::int32_t fd) noexcept {
        return std::uint64_t{1} << (static_cast<std::size_t>(fd) % 64);
    }
    std::atomic<std::uint64_t>& word(std::int32_t fd) noexcept {
        return words_[static_cast<std::size_t>(fd) / 64];
    }
    const std::atomic<std::uint64_t>& word(std::int32_t fd) const noexcept {
        return words_[static_cast<std::size_t>(fd) / 64];
    }

    std::array<std::atomic<std::uint64_t>, (Capacity + 63) / 64> words_{};
};

} // namespace vortanmb32
