#include "console.h"

#include <algorithm>
#include <unistd.h>

namespace cli {

Console::Console(std::FILE* out) : out_(out), terminal_(isatty(fileno(out)) == 1) {}

QString progressBar(int percent, int width) {
    const int p = std::clamp(percent, 0, 100);
    const int filled = p * width / 100;
    return "[" + QString(filled, '#') + QString(width - filled, ' ') + "] " +
           QString::number(p).rightJustified(3) + "%";
}

void Console::finishProgress() {
    if (barShown_) {
        std::fputc('\n', out_);
        barShown_ = false;
    }
    std::fflush(out_);
}

void Console::line(const QString& text) {
    finishProgress();
    std::fprintf(out_, "%s\n", text.toLocal8Bit().constData());
    std::fflush(out_);
}

void Console::status(const QString& text) {
    // The server sends a single blank to clear the status line; nothing to print then.
    if (text.trimmed().isEmpty())
        return;
    lastStatus_ = text;
    line(text);
}

void Console::progress(int percent) {
    if (terminal_) {
        std::fprintf(out_, "\r%s", progressBar(percent).toLocal8Bit().constData());
        barShown_ = true;
        std::fflush(out_);
    } else if (percent != lastPercent_) {
        std::fprintf(out_, "%d%%\n", percent);
        std::fflush(out_);
    }
    lastPercent_ = percent;
}

} // namespace cli
