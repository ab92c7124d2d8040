/*
 * Parses a comma-separated list of name=seconds pieces into a copy of the options and hands the
 * copy back only when the whole text was accepted. Each piece is split at its first equals sign,
 * its number goes through one strict parser, and its name is matched against a table of pointers
 * to members. The first piece that fails ends the work with a text quoting it.
 */
#include "link_waits.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace vortan {

namespace {

// Longer than any of them could sensibly be: a typing slip must not hang a link for days.
constexpr double kLongestWait = 3600;

using TimingField = double LineTimings::*;

// Holds only the waits that are plain doubles in LineTimings; poll is a millisecond duration in
// LinkOptions itself, so ApplyLinkWaits handles it apart.
constexpr std::array<std::pair<std::string_view, TimingField>, 7> kTimingNames{{
    {"reply", &LineTimings::replySilence},
    {"retry", &LineTimings::retryPause},
    {"reopen", &LineTimings::reopenInterval},
    {"linedown", &LineTimings::lineDownSeconds},
    {"erase", &LineTimings::eraseSeconds},
    {"restart", &LineTimings::restartSeconds},
    {"wake", &LineTimings::wakeRoundSeconds},
}};

// "<quoted>: <reason>", built by appending: GCC 12 warns falsely about operator+ chains here.
std::string Refusal(std::string_view quoted, std::string_view reason) {
    std::string text;
    text.append("\"").append(quoted).append("\": ").append(reason);
    return text;
}

std::optional<double> Seconds(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses "0.2s", where parsing stops at the s; isfinite is needed because
    // from_chars accepts "inf" and "nan".
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0 || value > kLongestWait)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::string> ApplyLinkWaits(std::string_view text, LinkOptions& options) {
    LinkOptions result = options;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        // Without the npos case, npos + 1 would wrap to 0 and the last piece would be read
        // forever. A trailing comma leaves nothing and is accepted, while an empty piece before a
        // comma is refused.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos)
            return Refusal(piece, "name=seconds expected");
        const std::string_view name = piece.substr(0, equals);
        const auto seconds = Seconds(piece.substr(equals + 1));
        if (!seconds)
            return Refusal(piece, "seconds above 0 and up to 3600 expected");
        if (name == "poll") {
            result.drivePoll = std::chrono::milliseconds(std::lround(*seconds * 1000));
            continue;
        }
        bool known = false;
        for (const auto& [timingName, field] : kTimingNames) {
            if (name == timingName) {
                // A name given twice is no error: the later value wins.
                result.timings.*field = *seconds;
                known = true;
            }
        }
        if (!known)
            return Refusal(name, "no such wait");
    }
    options = std::move(result);
    return std::nullopt;
}

} // namespace vortan
