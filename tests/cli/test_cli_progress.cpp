// The progress bar's elapsed and remaining time, on a clock the test moves, and the output of
// the console on a terminal and on a pipe, written into memory.
#include "console.h"
#include "progress_time.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using cli::ProgressClock;
using namespace std::chrono_literals;

ProgressClock::time_point at(std::chrono::milliseconds since) {
    return ProgressClock::time_point{} + since;
}

TEST(ProgressTime, ElapsedAndRemainingFollowTheReports) {
    struct Report {
        std::chrono::milliseconds when;
        int percent;
    };
    struct Case {
        const char* name;
        std::vector<Report> reports;
        std::chrono::milliseconds now;
        std::string shown;
    };
    const Case cases[] = {
        {"nothing reported yet", {}, 5s, ""},
        {"0 % has no estimate", {{0s, 0}}, 5s, "0:05 elapsed, --:-- left"},
        {"half way after 10 s", {{0s, 0}, {10s, 50}}, 10s, "0:10 elapsed, 0:10 left"},
        {"a standing percentage slows the rate",
         {{0s, 0}, {10s, 50}},
         20s,
         "0:20 elapsed, 0:20 left"},
        {"moved, but too soon to say", {{0s, 0}, {500ms, 5}}, 500ms, "0:00 elapsed, --:-- left"},
        {"done", {{0s, 0}, {42s, 100}}, 42s, "0:42 elapsed, 0:00 left"},
        {"a 0 repeated keeps the start",
         {{0s, 0}, {3s, 0}, {4s, 1}},
         4s,
         "0:04 elapsed, 6:36 left"},
        {"back to 0: the next phase counts afresh",
         {{0s, 0}, {30s, 100}, {40s, 0}, {45s, 25}},
         45s,
         "0:05 elapsed, 0:15 left"},
        {"the next phase before it moves",
         {{0s, 0}, {30s, 100}, {40s, 0}},
         41s,
         "0:01 elapsed, --:-- left"},
        {"an hour left", {{0s, 0}, {2400s, 40}}, 2400s, "40:00 elapsed, 1:00:00 left"},
        {"over an hour gone", {{0s, 0}, {3723s, 90}}, 3723s, "1:02:03 elapsed, 6:53 left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli::ProgressTiming timing;
        for (const Report& r : c.reports)
            timing.report(r.percent, at(r.when));
        EXPECT_EQ(cli::progressTimes(timing, at(c.now)), c.shown);
    }
}

TEST(ProgressTime, DurationsAreMinutesAndSecondsThenHours) {
    const std::pair<std::chrono::milliseconds, const char*> cases[] = {
        {0s, "0:00"},     {999ms, "0:00"},    {59s, "0:59"},        {60s, "1:00"},
        {3599s, "59:59"}, {3600s, "1:00:00"}, {36061s, "10:01:01"}, {-5s, "0:00"},
    };
    for (const auto& [duration, text] : cases)
        EXPECT_EQ(cli::formatDuration(duration), text) << duration.count() << " ms";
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
        now += 20s;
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
    console.progress(0);
    now = at(10s);
    console.progress(50); // a blank covers the end of the wider "--:--"
    EXPECT_EQ(out.text(),
              redrawn(0, "0:00 elapsed, --:-- left") + redrawn(50, "0:10 elapsed, 0:10 left "));

    // Between the server's steps the times move on.
    now = at(20s);
    console.refresh();
    EXPECT_TRUE(out.text().ends_with(redrawn(50, "0:20 elapsed, 0:20 left"))) << out.text();

    // A status line ends the bar; the timing goes on across it.
    console.status("Sending 7710QF21.HEX");
    console.refresh();
    EXPECT_TRUE(out.text().ends_with("\nSending 7710QF21.HEX\n")) << out.text();
    now = at(30s);
    console.progress(75);
    EXPECT_TRUE(out.text().ends_with("HEX\n" + redrawn(75, "0:30 elapsed, 0:10 left")))
        << out.text();
}

TEST(ConsoleProgress, AShorterDrawingCoversTheLongerOneBeforeIt) {
    MemoryOutput out;
    ASSERT_NE(out.file(), nullptr);
    auto now = at(0s);
    cli::Console console(out.file(), true, [&] { return now; });
    console.progress(0);
    now = at(400s);
    console.progress(10); // 1:00:00 left
    now = at(410s);
    console.progress(90); // 0:45 left
    const std::string text = out.text();
    const std::size_t last = text.rfind('\r');
    const std::size_t before = text.rfind('\r', last - 1);
    const std::string longer = text.substr(before + 1, last - before - 1);
    const std::string shorter = text.substr(last + 1);
    EXPECT_TRUE(longer.ends_with("1:00:00 left")) << longer;
    const std::string drawn = redrawn(90, "6:50 elapsed, 0:45 left").substr(1);
    ASSERT_LT(drawn.size(), longer.size());
    EXPECT_EQ(shorter, drawn + std::string(longer.size() - drawn.size(), ' '));
}

} // namespace
