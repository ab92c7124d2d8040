/*
 * Gathers bytes into a burst until silence() closes it, and once a burst of nothing but zeros has
 * set woken_, feed() fills stream_ instead, up to its fixed length.
 */
#include "bootstrap_loader.h"

#include <algorithm>

namespace drivesim {

void BootstrapLoader::restart(Clock::duration silence) {
    *this = BootstrapLoader();
    silence_ = silence;
}

std::size_t BootstrapLoader::feed(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    if (woken_) {
        const std::size_t taken = std::min(bytes.size(), kStreamLength - stream_.size());
        stream_.insert(stream_.end(), bytes.begin(),
                       bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        return taken;
    }
    if (bytes.empty())
        return 0;
    last_ = now;
    burst_ += bytes.size();
    zerosOnly_ = zerosOnly_ &&
                 std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0x00; });
    return bytes.size();
}

std::optional<BootstrapLoader::Clock::time_point> BootstrapLoader::silenceDeadline() const {
    if (burst_ == 0)
        return std::nullopt;
    return last_ + silence_;
}

bool BootstrapLoader::silence(Clock::time_point now) {
    if (burst_ == 0 || now - last_ < silence_)
        return false;
    // A burst with other bytes leaves woken_ false, and the two resets below let the next burst be
    // judged on its own.
    woken_ = zerosOnly_;
    burst_ = 0;
    zerosOnly_ = true;
    return woken_;
}

} // namespace drivesim
