// The window's keyboard commands in one table: Alt with a letter or digit, given on the key's
// release. Which page shows and whether an operation runs decide what a key does.
#pragma once

#include <cstdint>
#include <optional>

namespace frontend {

enum class KeyAction {
    EnablePage,  // value: the page whose frame is enabled (0 programs, 1 system code, 2 comms)
    LoadProgram, // the program file of the programs page; with Ctrl the names are read afresh
    SelectPort,  // value: the port
    SelectSpeed, // value: the speed in bit/s
};

struct KeyCommand {
    KeyAction action;
    std::int32_t value = 0;
};

struct KeyState {
    int page = 0;        // the page the tab strip shows
    bool locked = false; // an operation runs
    bool keypad = false; // the key is on the numeric keypad
};

// The command of a key (a Qt key code, as CommandKey gives it) released with Alt, if any.
std::optional<KeyCommand> AltKeyCommand(int key, const KeyState& state);

} // namespace frontend
