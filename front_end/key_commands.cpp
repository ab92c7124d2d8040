/*
 * Turns a key released with Alt into a window command by searching one constant table from the
 * top. The caller passes the page, lock and keypad state with each call, so nothing is remembered
 * between calls.
 */
#include "key_commands.h"

#include <Qt>
#include <array>

namespace frontend {

namespace {

constexpr int kProgramsPage = 0;
constexpr int kCommsPage = 2;
constexpr int kAnyPage = -1;

struct Row {
    int key;
    int page;   // the page the command belongs to, or kAnyPage
    bool comms; // changes the comms: never under an operation, nor from the keypad
    KeyCommand command;
};

constexpr std::array kTable{
    Row{Qt::Key_Q, kAnyPage, false, {KeyAction::EnablePage, 0}},
    Row{Qt::Key_S, kAnyPage, false, {KeyAction::EnablePage, 1}},
    Row{Qt::Key_M, kAnyPage, false, {KeyAction::EnablePage, 2}},
    Row{Qt::Key_L, kProgramsPage, false, {KeyAction::LoadProgram}},
    Row{Qt::Key_1, kCommsPage, true, {KeyAction::SelectPort, 1}},
    Row{Qt::Key_2, kCommsPage, true, {KeyAction::SelectPort, 2}},
    Row{Qt::Key_3, kCommsPage, true, {KeyAction::SelectPort, 3}},
    Row{Qt::Key_4, kCommsPage, true, {KeyAction::SelectPort, 4}},
    // The underlined digit of each speed's picture.
    Row{Qt::Key_0, kCommsPage, true, {KeyAction::SelectSpeed, 1200}},
    Row{Qt::Key_8, kCommsPage, true, {KeyAction::SelectSpeed, 4800}},
    Row{Qt::Key_9, kCommsPage, true, {KeyAction::SelectSpeed, 9600}},
    Row{Qt::Key_5, kCommsPage, true, {KeyAction::SelectSpeed, 56000}},
};

} // namespace

std::optional<KeyCommand> AltKeyCommand(int key, const KeyState& state) {
    for (const Row& row : kTable) {
        if (row.key != key)
            continue;
        // The first row with the key decides, and a failed condition ends the search instead of
        // moving on, so a second row for the same key on another page would never be reached. Key
        // 5 gives speed 56000 on page 2 and nothing on page 0.
        if (row.page != kAnyPage && row.page != state.page)
            return std::nullopt;
        if (row.comms && (state.locked || state.keypad))
            return std::nullopt;
        return row.command;
    }
    return std::nullopt;
}

} // namespace frontend
