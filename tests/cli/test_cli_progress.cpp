// The output of the console on a terminal and on a pipe, written into memory, on a clock the
// test moves. The times themselves are the shared time line's (tests/link_client/).
#include "console.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The console's clock: milliseconds the test sets.
std::int64_t at(std::chrono::milliseconds since) {
    return since.count();
}

// A stream into memory, for the console to write to.
class MemoryOutput {
public:
    MemoryOutput() : file_(open_memstream(&data_, &size_)) {}
    ~MemoryOutput() {
        if (file_)
            std::fclose(file_);
        std::free(data_);
    }
    MemoryOutput(const MemoryOutput&) = delete;
    MemoryOutput& operator=(const MemoryOutput&) = delete;

    std::FILE* file() const { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

TEST(ConsoleProgress, APipeGetsThePercentagesAlone) {
    MemoryOutput out;
    ASSERT_NE(out.file(), nullptr);
    auto now = at(0s);
    cli::Console console(out.file(), false, [&] { return now; });
    console.status("Sending 7710QF21.HEX");
    for (const int percent : {0, 0, 50, 50, 100}) {
        now += at(20s);
        console.progress(percent);
        console.refresh();
    }
    console.finishProgress();
    EXPECT_EQ(out.text(), "Sending 7710QF21.HEX\n0%\n50%\n100%\n");
}

// The bar at a percentage with its times, as drawn over the line's start.
std::string redrawn(int percent, const char* times) {
    return (QString("\r") + cli::progressBar(percent) + "  " + times).toStdString();
}

TEST(ConsoleProgress, ATerminalGetsTheBarWithItsTimes) {
    MemoryOutput out;
    ASSERT_NE(out.file(), nullptr);
    auto now = at(0s);
    cli::Console console(out.file(), true, [&] { return now; });
    console.operationStarts();
    console.status("Sending 7710QF21.HEX");
    console.progress(0);
    now = at(10s);
    console.progress(50);
    EXPECT_EQ(out.text(), "Sending 7710QF21.HEX\n" + redrawn(0, "0:00 elapsed") +
                              redrawn(50, "0:10 elapsed, sending: about 0:10 left"));

    // Between the server's steps the times move on.
    now = at(20s);
    console.refresh();
    EXPECT_TRUE(out.text().ends_with(redrawn(50, "0:20 elapsed, sending: about 0:20 left")))
        << out.text();

    // A status line ends the bar; the timing goes on across it.
    console.status("Do not cancel - unrecoverable operation");
    console.refresh();
    EXPECT_TRUE(out.text().ends_with("\nDo not cancel - unrecoverable operation\n")) << out.text();
    now = at(30s);
    console.progress(75);
    EXPECT_TRUE(
        out.text().ends_with("operation\n" + redrawn(75, "0:30 elapsed, sending: about 0:10 left")))
        << out.text();

    // The time the line was lost is no part of the rate once the drive is back.
    console.status("Line lost - waiting for the drive");
    now = at(630s);
    console.status("Sending 7710QF21.HEX");
    console.progress(80);
    EXPECT_TRUE(out.text().ends_with(redrawn(80, "10:30 elapsed, sending: about 0:08 left")))
        << out.text();
}

TEST(ConsoleProgress, AShorterDrawingCoversTheLongerOneBeforeIt) {
    MemoryOutput out;
    ASSERT_NE(out.file(), nullptr);
    auto now = at(0s);
    cli::Console console(out.file(), true, [&] { return now; });
    console.operationStarts();
    console.progress(0);
    now = at(400s);
    console.progress(10); // 1:00:00 left
    now = at(410s);
    console.progress(90); // 0:46 left
    const std::string text = out.text();
    const std::size_t last = text.rfind('\r');
    const std::size_t before = text.rfind('\r', last - 1);
    const std::string longer = text.substr(before + 1, last - before - 1);
    const std::string shorter = text.substr(last + 1);
    EXPECT_TRUE(longer.ends_with("1:00:00 left")) << longer;
    const std::string drawn = redrawn(90, "6:50 elapsed, about 0:46 left").substr(1);
    ASSERT_LT(drawn.size(), longer.size());
    EXPECT_EQ(shorter, drawn + std::string(longer.size() - drawn.size(), ' '));
}

} // namespace
