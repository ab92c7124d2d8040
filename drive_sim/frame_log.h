// Frame log: one line per frame, "<seconds> <direction> <hex bytes> [note]", to a file
// and/or stderr. Seconds since the start, to the microsecond, so that a PC's turnaround of a
// fraction of a millisecond can be read from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace drivesim {

class FrameLog {
public:
    // Throws std::runtime_error when the file cannot be opened.
    FrameLog(const std::string& path, bool verbose);

    using Clock = std::chrono::steady_clock;

    bool enabled() const { return file_ || verbose_; }
    // Stamped at `at` when given (a request: when its first byte arrived), else now.
    void frame(std::string_view direction, std::span<const std::uint8_t> bytes,
               std::string_view note = {}, std::optional<Clock::time_point> at = std::nullopt);
    void note(std::string_view text);

private:
    void line(const std::string& text, Clock::time_point at);

    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    bool verbose_;
    Clock::time_point start_ = Clock::now();
};

} // namespace drivesim
