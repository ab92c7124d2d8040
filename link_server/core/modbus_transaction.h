// One Modbus RTU request and its reply over the serial channel: build, send, collect under a
// silence time-out, check, repeat after a time-out or CRC error as often as the caller asks.
// The reply is read by the serial line library's reader (protocol/modbus_reply.h), so a
// two-wire line's echo of the request is skipped here as there.
#pragma once

#include "drive_map.h"
#include "line_clock.h"
#include "line_timings.h"
#include "line_waiter.h"
#include "log_to_file.h"
#include "modbus_reply.h"
#include "serial_channel.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vortan {

// Whether the byte count of a read reply fits the request that asked for count registers
// from reg on.
bool ByteCountFits(std::int32_t reg, std::int32_t count, std::uint8_t byteCount);

class ModbusLine {
public:
    // What the channel finds on opening its port goes to this line's log.
    ModbusLine(SerialChannel& channel, LogToFile& log, LineClock& clock, LineWaiter& waiter,
               const LineTimings& timings = {})
        : channel_(channel), log_(log), clock_(clock), waiter_(waiter), timings_(timings) {
        channel_.setReportObserver([&log](const std::string& text) { log.LogString2File(text); });
    }
    ~ModbusLine() { channel_.setReportObserver({}); }
    ModbusLine(const ModbusLine&) = delete;
    ModbusLine& operator=(const ModbusLine&) = delete;

    std::uint8_t ModbusAddress = 0;
    bool LogFrames = false;

    // Function 3 returns the reply's data bytes; function 16 writes data[0 .. 2 x count) and
    // returns nothing (any other function is framed like a read and returns nothing). A write to
    // address 0 or above 240 is not answered and returns nothing at once.
    // replyStart: seconds from the request's end within which the answer must start, instead
    // of the usual silence. A search of the line uses it: there an unanswered request is the
    // common outcome, not a fault, so its time-out is not logged (other errors still are).
    std::vector<std::uint8_t> ModbusTransaction(std::uint8_t function, std::int32_t reg,
                                                std::int32_t count,
                                                std::span<const std::uint8_t> data,
                                                std::int16_t retries,
                                                std::optional<double> replyStart = std::nullopt);

    // Requests handed to the port so far: a caller whose write failed can tell whether it
    // reached the line at all (a port gone before the send) or only its answer was lost.
    std::uint64_t RequestsSent() const { return requestsSent_; }

    SerialChannel& Channel() { return channel_; }
    LogToFile& Log() { return log_; }
    LineClock& Clock() { return clock_; }
    LineWaiter& Waiter() { return waiter_; }
    const LineTimings& Timings() const { return timings_; }

private:
    bool NoReplyAwaited() const {
        return ModbusAddress < drive::kLowestAddress || ModbusAddress > drive::kHighestAddress;
    }
    // One attempt; marks the port's errors lost.
    std::vector<std::uint8_t> Attempt(std::uint8_t function, std::int32_t reg, std::int32_t count,
                                      std::span<const std::uint8_t> data,
                                      std::optional<double> replyStart);
    std::vector<std::uint8_t> Exchange(std::uint8_t function, std::int32_t reg, std::int32_t count,
                                       std::span<const std::uint8_t> data,
                                       std::optional<double> replyStart);
    // Reads into frame, started with the request just sent, until its answer can be judged or
    // none came. sendSeconds: the request's own time on the line, before which no answer can
    // start; replyStart: the time after that (or after the request's echo) for the answer's
    // first byte, else the reply silence.
    void CollectReply(modbus::ReplyFrame& frame, double sendSeconds,
                      std::optional<double> replyStart);
    // Waits until the line has been quiet for the request silence since the last byte heard.
    void KeepRequestSilence();

    SerialChannel& channel_;
    LogToFile& log_;
    LineClock& clock_;
    LineWaiter& waiter_;
    LineTimings timings_;
    std::optional<double> lastHeard_; // clock time of the last byte received
    std::uint64_t requestsSent_ = 0;
};

} // namespace vortan
