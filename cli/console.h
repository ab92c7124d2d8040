// How the client shows status texts and progress: lines for status, a redrawn bar with the
// elapsed and remaining time on a terminal, plain percentage lines when the output is a file
// or a pipe (scripts read those, so they carry nothing else).
#pragma once

#include "operation_timing.h"

#include <QString>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace cli {

class Console {
public:
    using Clock = std::function<std::int64_t()>; // milliseconds on a steady clock

    explicit Console(std::FILE* out = stdout);
    // `terminal` chooses the bar over percentage lines; `clock` gives the times the bar shows.
    Console(std::FILE* out, bool terminal, Clock clock);

    // The bar's times count from here: the operation has been asked for.
    void operationStarts();
    void status(const QString& text);
    void progress(int percent);
    // Draws the bar on show again, so that its times move on while the percentage stands
    // still; nothing on a file or a pipe.
    void refresh();
    void line(const QString& text); // a plain line of output
    void finishProgress();          // ends a bar that is on show
    QString lastStatus() const { return lastStatus_; }

private:
    void drawBar();

    std::FILE* out_;
    bool terminal_;
    Clock clock_;
    linkclient::OperationTiming timing_;
    bool barShown_ = false;
    int lastPercent_ = -1;
    qsizetype drawnWidth_ = 0; // of the bar's line as last drawn
    QString lastStatus_;
};

// The bar drawn for a percentage, e.g. "[#####     ]  50%"; pure, for tests.
QString progressBar(int percent, int width = 40);

} // namespace cli
