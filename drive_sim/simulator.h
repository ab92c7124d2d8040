// The running drive: one poll() loop over the line (pty master), the control commands on
// stdin, a timerfd for replies held back by line-time emulation, and a signalfd. Besides the
// answers to commands it prints event lines ("EVENT ...") on stdout.
#pragma once

#include "control.h"
#include "drive_model.h"
#include "faults.h"
#include "frame_log.h"
#include "frame_reader.h"
#include "options.h"
#include "pty_line.h"
#include "request_spacing.h"

#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace drivesim {

class Simulator {
public:
    // Called with the new device path when the line is plugged in again, and with an empty
    // one when it is pulled out.
    using Relink = std::function<void(const std::string& path)>;

    Simulator(const Options& options, DriveModel& model, PtyLine line, FrameLog& log,
              Relink relink = {});

    // Prints a line on stdout at once (stdout is a pipe to a test or a person).
    static void print(const std::string& text);

    // Runs until the signalfd fires or `quit`. Returns the exit status.
    int run(int signalFd);

private:
    using Clock = FrameReader::Clock;
    struct Outgoing {
        Clock::time_point due;
        std::vector<std::uint8_t> bytes;
        bool speedChange; // the request changed the line speed: switch once this is out
    };

    void readLine();
    std::span<const std::uint8_t> toLoader(std::span<const std::uint8_t> bytes);
    void endSilences();
    std::optional<Clock::time_point> nextDeadline() const;
    void onFrame(const std::vector<std::uint8_t>& frame, Clock::time_point start);
    // With --line-time: when a frame of `bytes` heard at the drive's speed from `start` on
    // has crossed the emulated line. Without: `start`.
    Clock::time_point crossed(Clock::time_point start, std::size_t bytes);
    // Counts a request that started within the silence owed after the last reply; returns
    // the note for its log line, empty when it kept the silence.
    std::string checkSpacing(Clock::time_point start);
    // Queues a reply to a request that counts as complete at `ready`.
    void queueReply(std::vector<std::uint8_t> bytes, bool speedChange, Clock::time_point ready);
    // When a reply that reached the USB adapter at `arrived` reaches the PC.
    Clock::time_point adapterDelivers(Clock::time_point arrived) const;
    void sendDue();
    void send(const Outgoing& reply);
    void armTimer();
    void speedChanged();
    void readInput();
    void execute(std::string_view line);
    void notifyRxBytes();
    void notifyRequest(std::span<const std::uint8_t> frame);
    bool saveMemory();
    // The adapter pulled out (the PC side sees its device hang up and vanish) and put back as
    // a new device; the drive keeps its memory and speed meanwhile.
    std::string unplug();
    std::string plug(std::string& path);

    const Options& options_;
    DriveModel& model_;
    std::optional<PtyLine> line_; // none while unplugged
    Relink relink_;
    FrameLog& log_;
    FaultQueue faults_;
    FrameReader reader_;
    RequestSpacing spacing_;
    LineStats stats_;
    // "notify rxbytes": the count of bytes heard at which an event is printed, once.
    std::optional<std::uint64_t> rxBytesWanted_;
    // "notify at": the request to this drive whose arrival is printed, once.
    std::optional<FaultTarget> requestWanted_;
    UniqueFd timer_;
    std::deque<Outgoing> out_;
    Clock::time_point lastDue_{};     // when the emulated line has carried the last reply
    Clock::time_point receiveFree_{}; // when it has carried the last frame at the drive's speed
    Clock::time_point adapterEpoch_ = Clock::now(); // the adapter's latency timer started
    std::string input_;
    bool inputOpen_ = true;
    bool quit_ = false;
    bool saveFailed_ = false;
};

} // namespace drivesim
