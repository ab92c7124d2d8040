// Finding a drive whose address and speed the operator does not know: every address at every
// speed the drives use, one request each, until one answers.
#pragma once

#include "drive_scan_context.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vortan {

// The speeds in the order tried: the chosen one, then the drives' speeds, most common first;
// each once.
std::vector<std::int32_t> ScanSpeeds(std::int32_t chosen);
// The addresses in the order tried at each speed: the chosen one (when a drive can have it),
// the two most common, then the rest of 1 to 240; each once.
std::vector<std::uint8_t> ScanAddresses(std::int32_t chosen);

// The time one try at baud waits for its answer: the read request on the line, then the time
// a master gives the answer to start. A try at 1200 bit/s costs some fifty at 56000.
double ScanTrySeconds(std::int32_t baud);
// The share of the whole search done once `tries` tries are over, 0 to 1, each try weighed by
// ScanTrySeconds: the search asks `addressCount` addresses at each of `speeds` in turn, so that
// the time taken over the share done is an honest estimate of the whole.
double ScanShareDone(const std::vector<std::int32_t>& speeds, std::size_t addressCount,
                     std::size_t tries);

// Reads the identity register once per address and speed, with the time a master gives an
// answer to start at that speed, and stops at the first valid answer: those comms become the
// operator's (setup.UseFoundComms) and the status names the drive; returns 0. When nothing
// answers, or on cancel or a failure of the line, the line goes back to the settings and
// address it had, the status says so, and it returns -1.
std::int16_t ScanForDrive(DriveScanContext& c);

} // namespace vortan
