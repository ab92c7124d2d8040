// The time line both clients show beside the progress: feeds of status texts and percentages
// at times the test chooses, against the texts they must give.
#include "operation_timing.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using linkclient::OperationTiming;
using linkclient::Phase;

// Feeds and the phase table share this text. It must start a wait, yet name no phase of its own.
constexpr const char* kLineLost = "Line lost - waiting for the drive";

// One event of a feed, or what the time line shows at that moment.
struct Step {
    // Status and Progress feed the time line, while Shows only asks for its text. Status and Shows
    // use the text field, Progress uses percent.
    enum class Kind { Status, Progress, Shows } kind;
    // Time on the feed's own clock, counted from 0 and not from the step before.
    std::int64_t ms;
    std::string text;
    int percent = 0;
};

Step status(std::int64_t ms, std::string text) {
    return {Step::Kind::Status, ms, std::move(text)};
}
Step progress(std::int64_t ms, int percent) {
    // The empty braces leave text blank, as Step's fields are filled in order of declaration.
    return {Step::Kind::Progress, ms, {}, percent};
}
Step shows(std::int64_t ms, std::string text) {
    return {Step::Kind::Shows, ms, std::move(text)};
}

struct Feed {
    const char* name;
    std::vector<Step> steps; // after start() at 0 ms
};

// Applies the steps in the order listed, without sorting them by time. Each feed gets its own
// OperationTiming, so nothing carries over from one row to the next.
void play(const Feed& feed) {
    SCOPED_TRACE(feed.name);
    OperationTiming timing;
    timing.start(0);
    for (const Step& step : feed.steps) {
        switch (step.kind) {
        case Step::Kind::Status:
            timing.status(step.text, step.ms);
            break;
        case Step::Kind::Progress:
            timing.progress(step.percent, step.ms);
            break;
        case Step::Kind::Shows:
            // A mismatch does not stop the feed: the later steps still run, and the trace adds the
            // feed's name to the message.
            EXPECT_EQ(timing.text(step.ms), step.text) << "at " << step.ms << " ms";
            break;
        }
    }
}

TEST(OperationTiming, OnePhaseEstimatesFromItsRateSoFar) {
    // What is left is the time worked, times the percentage to go, over the percentage done: 25%
    // in 30 s leaves 75%, so 90 s. Elapsed time is cut to whole seconds but the rest is rounded
    // up, so 30.5 s at 50% reads 0:30 and 0:31. The rate uses the moment of asking, not of the
    // last step: 50% reached at 10 s but asked at 20 s leaves 20 s. A repeated 0 must not move the
    // start: 1% after 4 s gives 99 times 4 s, 6:36, where counting from 3 s would give 1:39.
    const Feed feeds[] = {
        {"nothing reported yet", {shows(0, "0:00 elapsed"), shows(9999, "0:09 elapsed")}},
        {"a quarter in half a minute",
         {progress(0, 0), progress(30000, 25), shows(30000, "0:30 elapsed, about 1:30 left")}},
        {"what is left rounds up, what has gone down",
         {progress(0, 0), progress(30500, 50), shows(30500, "0:30 elapsed, about 0:31 left")}},
        {"a percentage standing still slows the rate",
         {progress(0, 0), progress(10000, 50), shows(20000, "0:20 elapsed, about 0:20 left")}},
        {"a 0 repeated through the first percent keeps the start",
         {progress(0, 0), progress(3000, 0), progress(4000, 1),
          shows(4000, "0:04 elapsed, about 6:36 left")}},
        {"moved, but too soon to say",
         {progress(0, 0), progress(500, 5), shows(500, "0:00 elapsed"),
          shows(1000, "0:01 elapsed, about 0:19 left")}},
        {"done: nothing left to estimate",
         {progress(0, 0), progress(61000, 100), shows(61000, "1:01 elapsed")}},
        {"hours",
         {progress(0, 0), progress(2400000, 40),
          shows(2400000, "40:00 elapsed, about 1:00:00 left"), progress(3723000, 99),
          shows(3723000, "1:02:03 elapsed, about 0:38 left")}},
        {"a clock that went back says nothing silly", {progress(0, 0), shows(-5, "0:00 elapsed")}},
    };
    for (const Feed& feed : feeds)
        play(feed);
}

// Each phase counts from its own first step: a slow wait before it (the drive restarting
// after a download) and a fast phase before it (the sending) are no part of its rate.
TEST(OperationTiming, EachPhaseEstimatesFromItsOwnProgress) {
    // The first percentage of a phase is its baseline, even when it is not 0: names go from 1% at
    // 16 s to 11% at 26 s, so 10% took 10 s and the other 89% need 1:29. A percentage falling back
    // to 0 opens a new count although the text stays the same: 25% in the 5 s after 40 s leaves 15
    // s. Texts that name the same phase, or none, leave the count running: 3% in 30 s of searching
    // leaves 970 s, 16:10.
    const Feed feeds[] = {
        {"verify after a send, past the drive's restart",
         {status(0, "Sending /tmp/7710QF21.HEX"), progress(1000, 0), progress(12000, 50),
          shows(12000, "0:12 elapsed, sending: about 0:11 left"), progress(24000, 100),
          status(24000, "Verifying"), shows(29000, "0:29 elapsed"), progress(30000, 0),
          progress(36000, 50), shows(36000, "0:36 elapsed, verifying: about 0:06 left")}},
        {"a phase named but not yet moved shows no figure of the last one",
         {status(0, "Loading demo.qlo"), progress(0, 0), progress(10000, 50),
          status(10000, "Getting system names from drive"), shows(15000, "0:15 elapsed"),
          progress(16000, 1), progress(26000, 11),
          shows(26000, "0:26 elapsed, reading names: about 1:29 left")}},
        {"back to 0 under the same text: the next part counts afresh",
         {status(0, "Retrieving system code"), progress(0, 0), progress(30000, 100),
          progress(40000, 0), progress(45000, 25),
          shows(45000, "0:45 elapsed, reading back: about 0:15 left")}},
        {"one phase across texts that name it again or name nothing",
         {status(0, "Looking for a drive at 9600 bit/s"), progress(0, 0), progress(10000, 1),
          progress(20000, 2), status(20000, "Looking for a drive at 56000 bit/s"),
          status(25000, "Trying 56000"), progress(30000, 3),
          shows(30000, "0:30 elapsed, searching: about 16:10 left")}},
        {"a warning mid-send keeps the send's rate",
         {status(0, "Sending /tmp/7710QF21.HEX"), progress(0, 0), progress(10000, 20),
          status(10000, "Do not cancel - unrecoverable operation"), progress(20000, 40),
          shows(20000, "0:20 elapsed, sending: about 0:30 left")}},
        {"the send after the erase, which has no progress",
         {status(0, "Sending system code"), status(2000, "Erasing flash"),
          shows(9000, "0:09 elapsed"), status(9000, "Sending /tmp/7710QF21.HEX"), progress(9000, 0),
          progress(19000, 50), shows(19000, "0:19 elapsed, sending: about 0:10 left")}},
    };
    for (const Feed& feed : feeds)
        play(feed);
}

// While the drive cannot be reached the time line says so, and the wait, however long, is
// not taken for slow work once the drive is back.
TEST(OperationTiming, AWaitForTheDriveIsShownAndLeftOutOfTheRate) {
    // Waiting time counts as elapsed but not as worked. In the first feed 20% took 20 s, the line
    // is away from 20 s to 200 s, and 80% is left, so 1:20; at 210 s, 30% has taken 30 s of work,
    // which leaves 1:10. A second loss during a wait must not restart it: 51% over the 10 s worked
    // leaves 9.6 s, shown as 0:10, while a wait counted from 20 s would show 0:20.
    const Feed feeds[] = {
        {"line lost mid-send, the send's text back after it",
         {status(0, "Sending /tmp/7710QF21.HEX"), progress(0, 0), progress(20000, 20),
          status(20000, kLineLost), shows(20000, "0:20 elapsed, waiting for the drive"),
          shows(80000, "1:20 elapsed, waiting for the drive"),
          status(200000, "Sending /tmp/7710QF21.HEX"),
          shows(200000, "3:20 elapsed, sending: about 1:20 left"), progress(210000, 30),
          shows(210000, "3:30 elapsed, sending: about 1:10 left")}},
        {"a step made ends the wait when no text does",
         {status(0, "Verifying"), progress(0, 0), progress(10000, 10), status(10000, kLineLost),
          progress(70000, 11), shows(70000, "1:10 elapsed, verifying: about 1:21 left")}},
        {"a block tried again is a wait too",
         {status(0, "Retrieving system code"), progress(0, 0), progress(5000, 10),
          status(5000, "Error - Modbus timeout"),
          shows(20000, "0:20 elapsed, waiting for the drive"),
          status(25000, "Retrieving system code"),
          shows(25000, "0:25 elapsed, reading back: about 0:45 left")}},
        {"lost again while lost: one wait, from its start",
         {progress(0, 0), progress(10000, 50), status(10000, kLineLost),
          status(15000, "Error - Modbus timeout"), status(20000, kLineLost), progress(30000, 51),
          shows(30000, "0:30 elapsed, about 0:10 left")}},
        {"a wait before a phase's first step is no part of it",
         {status(0, "Sending /tmp/7710QF21.HEX"), progress(0, 0), progress(10000, 100),
          status(10000, "Verifying"), status(11000, kLineLost), progress(71000, 0),
          progress(81000, 50), shows(81000, "1:21 elapsed, verifying: about 0:10 left")}},
        {"another text ends the wait",
         {progress(0, 0), status(1000, kLineLost), status(2000, "Trying 56000"),
          shows(2000, "0:02 elapsed")}},
    };
    for (const Feed& feed : feeds)
        play(feed);
}

// start() has to clear the phase, the baseline and the wait together; any of them left over would
// show in the texts below.
TEST(OperationTiming, StartForgetsTheLastOperation) {
    OperationTiming timing;
    // Before the first start() there is no operation to time, so the text is empty and not "0:00
    // elapsed".
    EXPECT_EQ(timing.text(1000), "");
    timing.status(kLineLost, 1000); // before any operation: not kept
    timing.progress(50, 1000);
    timing.start(2000);
    // Had the early line loss been kept, the new operation would begin as a wait.
    EXPECT_FALSE(timing.waitingForDrive());
    EXPECT_EQ(timing.text(3000), "0:01 elapsed");

    timing.status("Sending /tmp/7710QF21.HEX", 3000);
    timing.progress(0, 3000);
    timing.progress(40, 7000);
    // Leaves the send in mid-wait at 40%, so that the restart has a phase, a percentage and a wait
    // to drop.
    timing.status(kLineLost, 7000);
    timing.start(10000);
    EXPECT_FALSE(timing.waitingForDrive());
    timing.progress(20, 10000); // the new operation's first step, not a step of the send
    timing.progress(60, 20000);
    // From 20% to 60% took 10 s, so the 40% to go needs another 10 s. The missing "sending:" shows
    // that the old phase is gone too.
    EXPECT_EQ(timing.text(20000), "0:10 elapsed, about 0:10 left");
}

// The link server's texts, as it sends them, and the phase each names.
TEST(OperationTiming, TheServersTextsNameThePhases) {
    // The texts without a phase include near misses: "Send system code cancelled" and a file name
    // followed by "sent" report an end, not a send in progress. The bootstrap texts name their
    // phase in lower case after a prefix, so looking at the first word alone would miss them. An
    // empty text must be accepted as well.
    const std::pair<const char*, std::optional<Phase>> cases[] = {
        {"Erasing flash", Phase::Erase},
        {"Bootstrap mode - erasing flash", Phase::Erase},
        {"Bootstrap mode - sending download code", Phase::Send},
        {"Sending system code", Phase::Send},
        {"Sending /home/tech/7710QF21.HEX", Phase::Send},
        {"Verifying", Phase::Verify},
        {"Retrieving system code", Phase::ReadBack},
        {"Getting system names from drive", Phase::Names},
        {"Loading /home/tech/demo.qlo", Phase::Load},
        {"Looking for a drive at 1200 bit/s", Phase::Search},
        {"Trying 56000", std::nullopt},
        {"Clearing all Quillo programs", std::nullopt},
        {"System code retrieved", std::nullopt},
        {"Do not cancel - unrecoverable operation", std::nullopt},
        {"Send system code cancelled", std::nullopt},
        {"/home/tech/7710QF21.HEX sent", std::nullopt},
        {"No drive found", std::nullopt},
        {kLineLost, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, phase] : cases)
        EXPECT_EQ(linkclient::PhaseOfStatus(text), phase) << text;
}

TEST(OperationTiming, DurationsAreMinutesAndSecondsThenHours) {
    // Seconds are cut, not rounded, so 999 ms is still 0:00. The hour field appears from 3600 s
    // on, and minutes then take two digits: 36061 s is 10 h, 1 min and 1 s, "10:01:01". Negative
    // durations are held at zero.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0:00"},        {999, "0:00"},        {59000, "0:59"},        {60000, "1:00"},
        {3599000, "59:59"}, {3600000, "1:00:00"}, {36061000, "10:01:01"}, {-5000, "0:00"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(linkclient::DurationText(ms), text) << ms << " ms";
}

} // namespace
