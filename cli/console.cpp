/*
 * Writes status lines and progress to a stdio stream, as a bar redrawn in place or as percentage
 * lines. Status texts and percentages also feed timing_, whose text follows the bar. While
 * barShown_ is set the cursor stands on an unfinished line, so line() ends the bar before
 * printing.
 */
#include "console.h"

#include <algorithm>
#include <chrono>
#include <unistd.h>
#include <utility>

namespace cli {

namespace {

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

Console::Console(std::FILE* out) : Console(out, isatty(fileno(out)) == 1, SteadyMs) {}

Console::Console(std::FILE* out, bool terminal, Clock clock)
    : out_(out), terminal_(terminal), clock_(std::move(clock)) {}

QString progressBar(int percent, int width) {
    const int p = std::clamp(percent, 0, 100);
    // Integer division rounds down: at width 40, 99% fills 39 cells, so only 100% fills the bar.
    const int filled = p * width / 100;
    return "[" + QString(filled, '#') + QString(width - filled, ' ') + "] " +
           QString::number(p).rightJustified(3) + "%";
}

void Console::finishProgress() {
    if (barShown_) {
        std::fputc('\n', out_);
        barShown_ = false;
        // The next bar starts on a fresh line, with no leftovers to blank out.
        drawnWidth_ = 0;
    }
    std::fflush(out_);
}

void Console::line(const QString& text) {
    finishProgress();
    std::fprintf(out_, "%s\n", text.toLocal8Bit().constData());
    std::fflush(out_);
}

void Console::operationStarts() {
    timing_.start(clock_());
}

void Console::status(const QString& text) {
    timing_.status(text.toStdString(), clock_());
    // The server sends a single blank to clear the status line; nothing to print then.
    if (text.trimmed().isEmpty())
        return;
    // Blank texts never get here, so showLastStatus() still compares against the last text
    // printed.
    lastStatus_ = text;
    line(text);
}

void Console::progress(int percent) {
    timing_.progress(percent, clock_());
    // lastPercent_ starts at -1, so a first 0% counts as a change.
    const bool changed = percent != lastPercent_;
    lastPercent_ = percent;
    if (terminal_) {
        drawBar();
    } else if (changed) {
        std::fprintf(out_, "%d%%\n", percent);
        std::fflush(out_);
    }
}

void Console::refresh() {
    if (barShown_)
        drawBar();
}

void Console::drawBar() {
    QString text =
        progressBar(lastPercent_) + "  " + QString::fromStdString(timing_.text(clock_()));
    // The times may get shorter ("1:00:00 left" becomes "59:59 left"): blanks cover what the
    // last drawing left beyond the new end.
    const qsizetype width = text.size();
    text = text.leftJustified(drawnWidth_);
    // Keeps the width before padding, as trailing blanks need no covering.
    drawnWidth_ = width;
    std::fprintf(out_, "\r%s", text.toLocal8Bit().constData());
    barShown_ = true;
    // Without a newline, a line-buffered terminal stream could hold the bar back.
    std::fflush(out_);
}

} // namespace cli
