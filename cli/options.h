// Command line of tesmark-cli, parsed without Qt so that it can be tested alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

enum class Command {
    Info,
    Watch,
    SendSystemCode,
    GetSystemCode,
    ClearPrograms,
    SendProgram,
    ProgramInfo,
    Ports,
    Scan
};

struct Options {
    // The window's own defaults; main() starts from the window's stored choices instead.
    std::int16_t port = 1;
    std::int32_t speed = 9600;
    std::int16_t address = 10;
    std::int32_t waitSeconds = 10; // how long `info` waits for a poll that finds the drive
    bool help = false;
    bool version = false;
    bool purge = false;    // send-program: fetch the drive's names afresh
    bool noVerify = false; // the commands that write the flash: no read-back after the write
    std::optional<Command> command;
    std::vector<std::string> arguments; // the command's operands (FILE; ports: set N DEVICE ...)
};

struct ParseResult {
    Options options;
    std::string error; // non-empty: a usage error, to be shown with the usage line
};

// args without the program name; the options given replace those of defaults.
ParseResult parseOptions(const std::vector<std::string>& args, Options defaults = {});

std::string helpText();
std::string usageLine();

// Exit codes, documented in the help text.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoServer = 3;
// 'info': the server remembers a download cut short on this port, and the drive may be that one.
inline constexpr int kExitIncomplete = 4;
inline constexpr int kExitInterrupted = 130;

} // namespace cli
