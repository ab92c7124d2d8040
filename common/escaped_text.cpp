/*
 * Writes bytes as one-line text and checks UTF-8. EscapeBytes() and IsValidUtf8() both walk the
 * input by characterLength(), so they agree on what a valid character is.
 * EscapeControlCharacters() goes byte by byte without decoding, yet shares the control character
 * spellings with EscapeBytes().
 */
#include "escaped_text.h"

#include <cstdint>

namespace vortan {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool isControl(std::uint8_t byte) {
    return byte < 0x20 || byte == 0x7F;
}

void appendHex(std::string& out, std::uint8_t byte) {
    out += "\\x";
    // High half first: 0x1B becomes \x1b.
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

void appendControl(std::string& out, std::uint8_t byte) {
    switch (byte) {
    case '\n':
        out += "\\n";
        break;
    case '\r':
        out += "\\r";
        break;
    case '\t':
        out += "\\t";
        break;
    default:
        appendHex(out, byte);
    }
}

// The length of the valid UTF-8 character at the start of `bytes` (not empty); 0 when the
// first byte starts none.
std::size_t characterLength(std::string_view bytes) {
    const auto first = static_cast<std::uint8_t>(bytes[0]);
    if (first < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80; // the range of the second byte
    std::uint8_t high = 0xBF;
    // 0x80 to 0xBF only continue a character, and 0xC0 and 0xC1 could only start overlong forms,
    // so they all end in the 0 below.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0)
            low = 0xA0; // overlong below
        else if (first == 0xED)
            high = 0x9F; // surrogates above
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        // A second byte below 0x90 would encode a character that fits in three bytes.
        if (first == 0xF0)
            low = 0x90;
        else if (first == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to index length - 1.
    if (bytes.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(bytes[i]);
        // Only the second byte has a narrowed range. ED A0 80, a surrogate, fails at A0, above
        // 0x9F; E2 82 AC passes and gives 3.
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

} // namespace

std::string EscapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (isControl(static_cast<std::uint8_t>(c)))
            appendControl(out, static_cast<std::uint8_t>(c));
        else
            out += c;
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t length = characterLength(bytes);
        if (length == 0)
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string EscapeBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto first = static_cast<std::uint8_t>(bytes[0]);
        const std::size_t length = characterLength(bytes);
        // A backslash and the control characters are valid characters of length 1, so both tests
        // must come before the branch that copies.
        if (first == '\\') {
            out += "\\\\";
        } else if (isControl(first)) {
            appendControl(out, first);
        } else if (length == 0) {
            // Only this one byte is consumed, and decoding starts again at the next: E2 82 41
            // comes out as \xe2\x82A, keeping the letter.
            appendHex(out, first);
        } else {
            out.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
            continue;
        }
        bytes.remove_prefix(1);
    }
    return out;
}

} // namespace vortan
