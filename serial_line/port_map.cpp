/*
 * Turns map text into a table of ports and rewrites one port's line in such text. Both jobs cut
 * the text at '\n' and hand each line to parseLine, so a line is replaced under the same syntax
 * rules by which it is read. Parsing yields views into the caller's text, which must outlive the
 * resulting map, while rewriting streams its pieces straight to the writer. No state is kept
 * between calls.
 */
#include "port_map.h"

namespace vortanmb32 {

namespace {

// The first n characters (all when fewer). string_view::substr checks its position and throws,
// which would pull the C++ exception runtime into a library that has none.
std::string_view head(std::string_view text, std::size_t n) {
    return std::string_view(text.data(), n < text.size() ? n : text.size());
}

std::string_view after(std::string_view text, std::size_t n) {
    text.remove_prefix(n < text.size() ? n : text.size());
    return text;
}

// '\r' counts as blank, so lines ending in "\r\n" parse like those ending in '\n'.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The next blank-separated word of text, taken off its front.
std::string_view nextWord(std::string_view& text) {
    text = trimmed(text);
    std::size_t end = 0;
    while (end < text.size() && !isBlank(text[end]))
        ++end;
    const std::string_view word = head(text, end);
    text.remove_prefix(end);
    return word;
}

bool startsWithCom(std::string_view text) {
    if (text.size() < 3)
        return false;
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    return upper(text[0]) == 'C' && upper(text[1]) == 'O' && upper(text[2]) == 'M';
}

struct ParsedLine {
    std::int32_t port = 0; // 0: blank or comment only
    MapEntry entry;
    std::string_view why; // not empty: a bad line
};

ParsedLine parseLine(std::string_view line) {
    ParsedLine result;
    // Without a '#', find gives npos and head keeps the whole line. A '#' inside a device path
    // starts a comment too: "/dev/a#b" leaves "/dev/a".
    line = trimmed(head(line, line.find('#')));
    if (line.empty())
        return result;
    constexpr std::string_view kShape = "not of the form COM<n> = <device> [options]";
    if (!startsWithCom(line)) {
        result.why = kShape;
        return result;
    }
    line.remove_prefix(3);
    std::int32_t port = 0;
    std::size_t digits = 0;
    // The value stops growing once it reaches 1000, so a long number cannot overflow, yet its
    // digits are still consumed: "COM12345" stops at 1234 and fails the range check below.
    for (; digits < line.size() && line[digits] >= '0' && line[digits] <= '9'; ++digits)
        port = port < 1000 ? port * 10 + (line[digits] - '0') : port;
    line = trimmed(after(line, digits));
    if (digits == 0 || line.empty() || line.front() != '=') {
        result.why = kShape;
        return result;
    }
    if (port < kFirstPort || port > kLastPort) {
        result.why = "port numbers are 1 to 99";
        return result;
    }
    line.remove_prefix(1);
    const std::string_view device = nextWord(line);
    if (device.empty()) {
        result.why = "no device given";
        return result;
    }
    // The server's working folder means nothing to the operator.
    if (device.front() != '/') {
        result.why = "the device must be an absolute path";
        return result;
    }
    result.entry.device = device;
    // The last option wins when several are given: "rts=off rts=toggle" ends as Toggle.
    for (std::string_view option = nextWord(line); !option.empty(); option = nextWord(line)) {
        if (option == "rts=toggle")
            result.entry.rts = Rts::Toggle;
        else if (option == "rts=toggle-low")
            result.entry.rts = Rts::ToggleLow;
        else if (option == "rts=off")
            result.entry.rts = Rts::Off;
        else {
            result.why = "unknown option (rts=toggle, rts=toggle-low and rts=off are known)";
            return result;
        }
    }
    // Set only once the whole line has passed. A bad line keeps port 0, which setPortEntry relies
    // on because it looks at port and not at why.
    result.port = port;
    return result;
}

} // namespace

std::string_view rtsOption(Rts rts) {
    switch (rts) {
    case Rts::Toggle:
        return "rts=toggle";
    case Rts::ToggleLow:
        return "rts=toggle-low";
    case Rts::Off:
        return "rts=off";
    case Rts::Default:
        break;
    }
    return {};
}

void setPortEntry(std::string_view text, std::int32_t port, std::string_view entry, TextOut& out) {
    // Taken before the loop, which consumes text.
    const bool lastLineOpen = !text.empty() && text.back() != '\n';
    bool replaced = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // rest is empty or begins with the '\n', so head(rest, 1) repeats the line end exactly
        // where there was one.
        const std::string_view line = head(text, end);
        const std::string_view rest = after(text, line.size());
        text = rest.empty() ? rest : after(rest, 1); // past the line end
        if (replaced || parseLine(line).port != port) {
            out << line << head(rest, 1);
            continue;
        }
        // Kept: the blanks before a comment with the comment, or a '\r' line end.
        std::size_t keep = line.find('#');
        // For "COM3 = /dev/ttyS0  # pump" the '#' is at 19 and keep backs up to 17, so both blanks
        // stay with the comment.
        if (keep == std::string_view::npos)
            keep = !line.empty() && line.back() == '\r' ? line.size() - 1 : line.size();
        else
            while (keep > 0 && isBlank(line[keep - 1]))
                --keep;
        const std::string_view tail = after(line, keep);
        out << entry << (!tail.empty() && tail.front() == '#' ? " " : "") << tail << head(rest, 1);
        replaced = true;
    }
    if (replaced)
        return;
    if (lastLineOpen)
        out << "\n";
    out << entry << "\n";
}

PortMap parsePortMap(std::string_view text) {
    PortMap map;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = head(text, end);
        // npos + 1 would wrap to 0, remove nothing and loop forever on a last line without '\n'.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        ParsedLine parsed = parseLine(line);
        // A filled device marks a port as taken, so the first good line wins; an earlier bad line
        // does not block a later good one.
        if (parsed.why.empty() && parsed.port != 0 &&
            !map.ports[static_cast<std::size_t>(parsed.port)].device.empty())
            parsed.why = "the port is given on an earlier line";
        if (!parsed.why.empty()) {
            if (map.problemCount < map.problems.size()) {
                if (!line.empty() && line.back() == '\r')
                    line.remove_suffix(1);
                map.problems[map.problemCount] = {lineNumber, line, parsed.why};
            }
            // Counts past the array's size: ten bad lines give 10 with 8 stored, so readers must
            // bound their index by problems.size().
            ++map.problemCount;
            continue;
        }
        if (parsed.port != 0)
            map.ports[static_cast<std::size_t>(parsed.port)] = parsed.entry;
    }
    return map;
}

} // namespace vortanmb32
