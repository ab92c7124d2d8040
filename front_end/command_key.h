// The key a window command acts on. Letters and digits count by what they are; the digits of
// the main row also by their place, so that Alt with a digit key works with Shift held or on a
// layout whose digits need Shift (the key then arrives as '#' or '&').
#pragma once

#include <cstdint>

namespace frontend {

// key: the key as the layout gives it. scanCode: the key's native code, read as an XKB keycode
// (evdev code + 8: the main row's 1 to 0 are 10 to 19) only when xkbKeycodes is set, since
// other platforms number keys differently or not at all.
int CommandKey(int key, std::uint32_t scanCode, bool xkbKeycodes);

// A letter A to Z or a digit 0 to 9: the keys that, with Alt, are window commands.
bool IsLetterOrDigit(int key);

// True on the platforms whose native key codes are XKB keycodes.
bool PlatformGivesXkbKeycodes();

} // namespace frontend
