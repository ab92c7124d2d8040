/*
 * Runs socat as a child process with a pty at each end, and rebuilds the bytes that crossed from
 * the text the child prints. The SocatPair constructor derives both link paths from a new
 * temporary folder and returns only once socat has logged its transfer loop. traffic() then parses
 * the collected output afresh on each turn, until both byte counts are reached, the deadline
 * passes or no more output comes. On destruction socat is terminated first and the folder,
 * declared first, is removed last.
 */
#include "socat_pair.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace interop {

namespace {

using namespace std::chrono_literals;

std::vector<std::string> socatArguments(const std::string& endA, const std::string& endB,
                                        SocatPair::Tap tap) {
    std::vector<std::string> args{"socat", "-d", "-d"};
    if (tap == SocatPair::Tap::On)
        args.emplace_back("-x");
    args.push_back("pty,raw,echo=0,link=" + endA);
    args.push_back("pty,raw,echo=0,link=" + endB);
    return args;
}

} // namespace

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "interop-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so the pattern must be a writable local, and it holds
    // the real path only after the call.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Traffic parseSocatDump(std::string_view dump) {
    Traffic traffic;
    std::vector<std::uint8_t>* chunk = nullptr;
    std::istringstream lines{std::string(dump)};
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > 2 && (line[0] == '>' || line[0] == '<') && line[1] == ' ' &&
            line.find("length=") != std::string::npos) {
            chunk = line[0] == '>' ? &traffic.toB : &traffic.toA;
            continue;
        }
        if (line.empty() || line[0] != ' ') {
            chunk = nullptr; // a log line or the "--" separator ends a chunk
            continue;
        }
        if (chunk == nullptr)
            continue;
        std::istringstream pairs(line);
        std::string pair;
        while (pairs >> pair) {
            // Any token not two characters long ends the line's bytes. Under a ">" header, " 01
            // 0a" appends 1 and 10 to toB.
            if (pair.size() != 2)
                break;
            chunk->push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
        }
    }
    return traffic;
}

SocatPair::SocatPair(Tap tap)
    : endA_(folder_.path() + "/a"), endB_(folder_.path() + "/b"),
      socat_(socatArguments(endA_, endB_, tap)) {
    if (!socat_.waitForOutput("starting data transfer loop", 20s))
        throw std::runtime_error("socat did not start: " + socat_.output());
}

SocatPair::~SocatPair() {
    socat_.terminate();
}

Traffic SocatPair::traffic(std::size_t toB, std::size_t toA, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Traffic seen = parseSocatDump(socat_.output());
        const auto now = std::chrono::steady_clock::now();
        // A time-out returns what was seen instead of throwing, so callers must check the sizes
        // themselves.
        if ((seen.toB.size() >= toB && seen.toA.size() >= toA) || now >= deadline)
            return seen;
        if (!socat_.readMore(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)))
            return seen;
    }
}

} // namespace interop
