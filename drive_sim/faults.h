// Faults the operator (or a test) queues for the next requests. At most one fault takes a
// request, in this order: silent, a fault aimed at the request's register, raw reply, busy,
// exception, drop, noise, bad CRC. A drive may also be set to fall silent for good after a
// number of answers, as after a power cut. An aimed fault lets a test hit one chosen request
// (the third block written to the memory window, say) whatever comes before it.
// Busy, exception and a raw reply stand for a drive that refused the request, which is
// therefore not executed; drop, noise and bad CRC stand for a reply lost or garbled on
// the line after the drive has executed the request. A wrong byte stands for a write the drive
// acknowledged but did not store as sent: the reply is right, the memory is not. A short read
// stands for a read reply that lost bytes on the way and whose byte count and CRC still hold:
// the drive has executed the read, the PC gets fewer bytes than it asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace drivesim {

enum class Fault { None, Silent, RawReply, Exception, Drop, Noise, BadCrc, WrongByte, ShortRead };

struct FaultDecision {
    Fault fault = Fault::None;
    std::uint8_t exceptionCode = 0;  // Fault::Exception (busy is code 6)
    std::vector<std::uint8_t> bytes; // Fault::RawReply, Fault::Noise
    std::size_t dataBytes = 0;       // Fault::ShortRead: the data bytes the reply keeps
};

// The requests an aimed fault waits for: those to one register (read or write), of which the
// first `skip` pass untouched.
struct FaultTarget {
    std::int32_t reg = 0; // the drive's register number (70002)
    std::size_t skip = 0;
};

class FaultQueue {
public:
    void drop(std::size_t n) { drop_ += n; }
    // Aimed forms: only requests to target.reg count, and the first target.skip of them pass.
    void drop(std::size_t n, FaultTarget target);
    void exception(std::uint8_t code, std::size_t n, FaultTarget target);
    void badCrc(std::size_t n, FaultTarget target);
    // One read (function 3) of target.reg, after target.skip others, is answered with only
    // its first dataBytes data bytes; writes to the register are not counted.
    void shortRead(std::size_t dataBytes, FaultTarget target);
    // One write (function 16) to target.reg, after target.skip others, keeps a wrong byte;
    // reads of the register are not counted.
    void wrongByte(FaultTarget target);
    void badCrc(std::size_t n) { badCrc_ += n; }
    void noise(std::size_t length) { noise_.push_back(length); }
    void busy(std::size_t n);
    void exception(std::uint8_t code, std::size_t n);
    void silent(bool on) {
        silent_ = on;
        answersLeft_.reset();
    }
    // Silent once n more requests have been answered (at once for 0).
    void silentAfter(std::size_t n);
    // Counts a request that got a reply.
    void answered();
    void rawReply(std::vector<std::uint8_t> bytes) { raw_.push_back(std::move(bytes)); }

    bool isSilent() const { return silent_; }

    // Takes the fault for the next request that would be answered (a whole request frame).
    FaultDecision next(std::span<const std::uint8_t> frame);

private:
    struct Aimed {
        Fault fault;
        std::uint8_t code; // Fault::Exception
        FaultTarget target;
        std::size_t count;
        std::size_t dataBytes = 0; // Fault::ShortRead
    };
    std::optional<FaultDecision> takeAimed(std::span<const std::uint8_t> frame);

    struct Exceptions {
        std::uint8_t code;
        std::size_t count;
    };
    bool silent_ = false;
    std::optional<std::size_t> answersLeft_;
    std::deque<Aimed> aimed_; // in the order given
    std::deque<std::vector<std::uint8_t>> raw_;
    std::deque<Exceptions> exceptions_; // busy and exception commands, in the order given
    std::size_t drop_ = 0;
    std::deque<std::size_t> noise_;
    std::size_t badCrc_ = 0;
    std::mt19937 noiseSource_{20240611}; // fixed seed: a failing test replays the same bytes
};

// The register a request frame addresses, as the drive documents it (70002); nothing for a
// frame too short to name one.
std::optional<std::int32_t> requestRegister(std::span<const std::uint8_t> frame);

// Cuts a read reply to its first dataBytes data bytes, with that byte count and a good CRC;
// any other frame, or a reply no longer than that, stays as it is.
void shortenReadReply(std::vector<std::uint8_t>& frame, std::size_t dataBytes);

// Corrupts the CRC of a frame in place (both CRC bytes inverted: never a valid CRC again).
void corruptCrc(std::vector<std::uint8_t>& frame);

} // namespace drivesim
