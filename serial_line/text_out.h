// Text written into a fixed buffer the way snprintf writes: cut to fit, always zero-terminated
// when there is room for the zero, and counting the length the whole text needs, so that a
// caller handed a short buffer learns the size to ask with. No allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace vortanmb32 {

class TextOut {
public:
    explicit TextOut(std::span<char> buffer) : buffer_(buffer) { terminate(); }

    TextOut& operator<<(std::string_view text) {
        const std::size_t room = buffer_.empty() ? 0 : buffer_.size() - 1;
        if (length_ < room && !text.empty()) {
            const std::size_t n = text.size() < room - length_ ? text.size() : room - length_;
            std::memcpy(buffer_.data() + length_, text.data(), n);
            buffer_[length_ + n] = '\0';
        }
        length_ += text.size();
        return *this;
    }

    TextOut& operator<<(std::int64_t number) {
        char digits[24];
        std::size_t n = 0;
        const bool negative = number < 0;
        std::uint64_t magnitude =
            negative ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative)
            digits[n++] = '-';
        for (; n > 0; --n)
            *this << std::string_view(&digits[n - 1], 1);
        return *this;
    }

    // The length of the whole text, whether or not it fitted.
    std::size_t needed() const { return length_; }
    bool empty() const { return length_ == 0; }
    // What fitted.
    std::string_view text() const {
        return buffer_.empty()
                   ? std::string_view{}
                   : std::string_view(buffer_.data(),
                                      length_ < buffer_.size() ? length_ : buffer_.size() - 1);
    }

private:
    void terminate() {
        if (!buffer_.empty())
            buffer_[0] = '\0';
    }

    std::span<char> buffer_;
    std::size_t length_ = 0;
};

// The system's text for an errno value, safe in any thread.
struct SystemError {
    int number;
};

inline TextOut& operator<<(TextOut& out, SystemError error) {
    char buffer[128];
    return out << std::string_view(::strerror_r(error.number, buffer, sizeof buffer));
}

} // namespace vortanmb32
