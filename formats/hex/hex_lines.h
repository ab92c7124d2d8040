// The physical lines of a HEX file, cut from its bytes as they are read in chunks. Only what
// the checks need is held: a record line (it starts with ':') whole, and the start of the
// first line, the header of a system code file; every other line is counted, never held, so a
// huge line costs no memory. Plain C++, no I/O.
#pragma once

#include "hex_record.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vortan {

// How much of a first line that is not a record is kept. A header line the tool writes is
// about 45 characters.
inline constexpr std::size_t kHeaderKept = 1024;

struct HexLine {
    std::int64_t number = 0; // 1 for the first line; empty lines count
    // A record line: all of it. The first line, when it is no record: its first kHeaderKept
    // characters. Every other line: nothing.
    std::string_view text;
    std::int64_t length = 0; // characters, without the line end
    int endLength = 0;       // 2 for CR LF, 1 for LF or a lone CR, 0 at the end of the file
    // A record line that ran past kLongestRecordLine: cut off there, `text` holds the
    // characters up to that point, and no line comes after it.
    bool overlong = false;

    bool IsRecord() const { return !text.empty() && text.front() == ':'; }
};

class HexLineSplitter {
public:
    // Takes bytes from the front of `input` until a line is complete and returns it; nothing
    // when `input` ran out first (call again with the bytes that follow). CR LF, LF and a
    // lone CR each end one line. The line's text is valid until the next call.
    std::optional<HexLine> Next(std::string_view& input);

    // At the end of the bytes: the last line when it has no line end, else nothing.
    std::optional<HexLine> Finish();

private:
    void StartLineIfDone();
    void Take(std::string_view characters);
    HexLine Line(int endLength);

    std::int64_t number_ = 1;
    std::string text_;
    std::int64_t length_ = 0;
    bool record_ = false;
    bool pendingCr_ = false; // a CR ended the input: an LF may still belong to it
    bool done_ = false;      // the line in text_ was handed out
    bool stopped_ = false;   // an overlong record line was handed out
};

} // namespace vortan
