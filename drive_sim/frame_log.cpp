/*
 * Writes time-stamped text lines to a file, to stderr or to both. frame() and note() return early
 * when neither is wanted, otherwise build the text and hand it to line(), which turns the time
 * into seconds since the log was constructed.
 */
#include "frame_log.h"

#include "text.h"

#include <stdexcept>

namespace drivesim {

FrameLog::FrameLog(const std::string& path, bool verbose) : verbose_(verbose) {
    if (!path.empty()) {
        file_.reset(std::fopen(path.c_str(), "w"));
        if (!file_)
            throw std::runtime_error("cannot open log file " + path);
    }
}

void FrameLog::line(const std::string& text, Clock::time_point at) {
    // Lines go out in call order but may carry an earlier `at`, so a stamp can be lower than the
    // one above it.
    const double seconds = std::chrono::duration<double>(at - start_).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%14.6f ", seconds);
    if (file_) {
        std::fprintf(file_.get(), "%s%s\n", stamp, text.c_str());
        // Flushed per line, so the file can be followed live and a killed process loses no
        // finished line.
        std::fflush(file_.get());
    }
    if (verbose_)
        std::fprintf(stderr, "drive-sim %s%s\n", stamp, text.c_str());
}

void FrameLog::frame(std::string_view direction, std::span<const std::uint8_t> bytes,
                     std::string_view note, std::optional<Clock::time_point> at) {
    if (!enabled())
        return;
    std::string text(direction);
    text += ' ';
    text += hexText(bytes);
    if (!note.empty()) {
        text += " (";
        text += note;
        text += ')';
    }
    line(text, at.value_or(Clock::now()));
}

void FrameLog::note(std::string_view text) {
    if (enabled())
        line("-- " + std::string(text), Clock::now());
}

} // namespace drivesim
