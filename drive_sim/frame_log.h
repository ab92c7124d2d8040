// Frame log: one line per frame, "<seconds> <direction> <hex bytes> [note]", to a file
// and/or stderr.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace drivesim {

class FrameLog {
public:
    // Throws std::runtime_error when the file cannot be opened.
    FrameLog(const std::string& path, bool verbose);

    bool enabled() const { return file_ || verbose_; }
    void frame(std::string_view direction, std::span<const std::uint8_t> bytes,
               std::string_view note = {});
    void note(std::string_view text);

private:
    void line(const std::string& text);

    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    bool verbose_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace drivesim
