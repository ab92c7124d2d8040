/*
 * Maps a key event to the key that a command should act on, falling back on physical position for
 * the digit row when the layout yields neither letter nor digit.
 */
#include "command_key.h"

#include <QGuiApplication>

namespace frontend {

namespace {

constexpr std::uint32_t kXkbKeycode1 = 10; // the main row's 1; its 0 is 19

} // namespace

bool IsLetterOrDigit(int key) {
    return (key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z);
}

int CommandKey(int key, std::uint32_t scanCode, bool xkbKeycodes) {
    if (IsLetterOrDigit(key) || !xkbKeycodes)
        return key;
    // Code 10 gives (10 - 10 + 1) % 10 = 1, and 19 gives 10 % 10 = 0.
    if (scanCode >= kXkbKeycode1 && scanCode < kXkbKeycode1 + 10)
        return Qt::Key_0 + static_cast<int>((scanCode - kXkbKeycode1 + 1) % 10);
    return key;
}

bool PlatformGivesXkbKeycodes() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
}

} // namespace frontend
