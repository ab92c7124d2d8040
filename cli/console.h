// How the client shows status texts and progress: lines for status, a redrawn bar on a
// terminal, plain percentage lines when the output is a file or a pipe.
#pragma once

#include <QString>
#include <cstdio>

namespace cli {

class Console {
public:
    explicit Console(std::FILE* out = stdout);

    void status(const QString& text);
    void progress(int percent);
    void line(const QString& text); // a plain line of output
    void finishProgress();          // ends a bar that is on show
    QString lastStatus() const { return lastStatus_; }

private:
    std::FILE* out_;
    bool terminal_;
    bool barShown_ = false;
    int lastPercent_ = -1;
    QString lastStatus_;
};

// The bar drawn for a percentage, e.g. "[#####     ]  50%"; pure, for tests.
QString progressBar(int percent, int width = 40);

} // namespace cli
