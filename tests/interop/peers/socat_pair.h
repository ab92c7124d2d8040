// Two pseudo-terminals joined by socat: what one program writes on end A comes out of end B and
// back. With the tap on, socat also dumps every byte it carries, so a test sees exactly what
// each side put on the line without either side's own account of it.
#pragma once

#include "child_process.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace interop {

// The bytes that crossed the pair, in order, per direction.
struct Traffic {
    std::vector<std::uint8_t> toB; // written on end A
    std::vector<std::uint8_t> toA; // written on end B
};

// Reads socat's hex dump (-x): a header line "> ... length=N ..." or "< ..." per chunk, then
// lines of hexadecimal byte pairs. ">" is data from the first address (A) to the second (B).
Traffic parseSocatDump(std::string_view dump);

// A fresh folder under /tmp, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class SocatPair {
public:
    enum class Tap { Off, On };

    // Starts socat and waits until both ends exist and it is moving data. Throws
    // std::runtime_error when socat cannot be started or does not come up.
    explicit SocatPair(Tap tap = Tap::Off);
    ~SocatPair();
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;

    const std::string& endA() const { return endA_; }
    const std::string& endB() const { return endB_; }

    // The traffic so far (tap on), waiting up to timeout until at least the given numbers of
    // bytes have crossed each way. socat dumps a chunk only after it has passed it on, so a
    // caller waits for the totals it expects.
    Traffic traffic(std::size_t toB, std::size_t toA, std::chrono::milliseconds timeout);

private:
    TempFolder folder_;
    std::string endA_;
    std::string endB_;
    ChildProcess socat_;
};

} // namespace interop
