/*
 * Cuts a stream of chunks into lines, keeping an unfinished line between calls. The returned text
 * is a view of text_, so Line only marks the line as done, and StartLineIfDone clears it on the
 * following call. An overlong record stops the splitter for good.
 */
#include "hex_lines.h"

#include <algorithm>

namespace vortan {

void HexLineSplitter::StartLineIfDone() {
    if (!done_)
        return;
    done_ = false;
    ++number_;
    text_.clear();
    length_ = 0;
    record_ = false;
}

void HexLineSplitter::Take(std::string_view characters) {
    // The first character alone settles whether the line is a record; callers never pass an empty
    // view.
    if (length_ == 0)
        record_ = characters.front() == ':';
    const std::size_t keep = record_ ? kLongestRecordLine + 1 : number_ == 1 ? kHeaderKept : 0;
    if (text_.size() < keep)
        text_.append(characters.substr(0, keep - text_.size()));
    length_ += static_cast<std::int64_t>(characters.size());
}

HexLine HexLineSplitter::Line(int endLength) {
    done_ = true;
    return {number_, text_, length_, endLength, false};
}

std::optional<HexLine> HexLineSplitter::Next(std::string_view& input) {
    if (stopped_)
        return std::nullopt;
    StartLineIfDone();
    while (!input.empty()) {
        const char c = input.front();
        // The CR may have been the last byte of the previous chunk. An LF now completes the pair;
        // any other character stays in the input and begins the next line.
        if (pendingCr_) {
            pendingCr_ = false;
            if (c == '\n')
                input.remove_prefix(1);
            return Line(c == '\n' ? 2 : 1);
        }
        if (c == '\r' || c == '\n') {
            input.remove_prefix(1);
            if (c == '\n')
                return Line(1);
            pendingCr_ = true;
            continue;
        }
        // Without a line end in sight find_first_of gives npos, and the minimum turns that into
        // the rest of the input.
        std::size_t n = std::min(input.find_first_of("\r\n"), input.size());
        // A record line is cut off as soon as it passes the longest record.
        if (length_ == 0 ? c == ':' : record_)
            n = std::min(n, kLongestRecordLine + 1 - static_cast<std::size_t>(length_));
        Take(input.substr(0, n));
        input.remove_prefix(n);
        if (record_ && static_cast<std::size_t>(length_) > kLongestRecordLine) {
            stopped_ = true;
            HexLine line = Line(0);
            line.overlong = true;
            return line;
        }
    }
    return std::nullopt;
}

std::optional<HexLine> HexLineSplitter::Finish() {
    if (stopped_)
        return std::nullopt;
    // Resets a line already handed out, whose length would otherwise make it come out again.
    StartLineIfDone();
    if (pendingCr_) {
        pendingCr_ = false;
        return Line(1);
    }
    if (length_ > 0)
        return Line(0);
    return std::nullopt;
}

} // namespace vortan
