// Bytes written out as text that stays on one line and says what the bytes were. Plain C++.
#pragma once

#include <string>
#include <string_view>

namespace vortan {

// Control characters (bytes below 0x20, and 0x7F) as \n, \r, \t or \xNN (two lower-case hex
// digits); every other byte as it is, bytes above 0x7F included.
std::string EscapeControlCharacters(std::string_view text);

// Whether the bytes are UTF-8 as a decoder takes them back unchanged: no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut short.
bool IsValidUtf8(std::string_view bytes);

// The bytes shown without ambiguity: a backslash as \\, control characters as
// EscapeControlCharacters writes them, each byte that is not part of a valid UTF-8 character as
// \xNN; every other character as it is.
std::string EscapeBytes(std::string_view bytes);

} // namespace vortan
