/*
 * Turns the argument list into an Options value or one error text. parseOptions() walks the
 * arguments once with a cursor, looks them up in constant tables of commands, flags and numeric
 * options, and stores what it finds over the defaults it was given. Checks that depend on the
 * whole line, such as the number of operands or a flag that fits only some commands, wait until
 * the walk is over, because options may follow the command. The first error found ends the parse.
 */
#include "options.h"

#include "drive_map.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>
#include <utility>

namespace cli {

namespace {

struct CommandName {
    std::string_view name;
    Command command;
    std::string_view operand; // the one operand it needs, empty when it takes none
};

// A non-empty operand does two jobs: it makes parseOptions() require exactly one argument, and it
// is the word shown when that is missing, as in "send-program needs FILE". Ports has none here
// because portsArgumentsError() checks its arguments.
constexpr CommandName kCommands[] = {
    {"info", Command::Info, {}},
    {"watch", Command::Watch, {}},
    {"send-system-code", Command::SendSystemCode, "FILE"},
    {"get-system-code", Command::GetSystemCode, {}},
    {"clear-programs", Command::ClearPrograms, {}},
    {"send-program", Command::SendProgram, "FILE"},
    {"program-info", Command::ProgramInfo, "FILE"},
    {"ports", Command::Ports, {}},
    {"scan", Command::Scan, {}},
};

struct Flag {
    std::string_view shortName;
    std::string_view longName;
    // Points to the bool member to set, so that one branch of the parse loop serves every flag.
    bool Options::*field;
    bool matches(std::string_view n) const {
        return (!shortName.empty() && n == shortName) || n == longName;
    }
};

constexpr Flag kFlags[] = {
    {"-h", "--help", &Options::help},
    {"-V", "--version", &Options::version},
    {{}, "--purge", &Options::purge},
    {{}, "--no-verify", &Options::noVerify},
};

// Options that take a whole number within a range; store() narrows it into its field.
struct NumberOption {
    std::string_view shortName;
    std::string_view longName;
    // Both ends are inclusive and must fit the field that store() writes, as its cast would
    // otherwise change the value without notice. A port of 1 to 4 fits 16 bits; a speed of up to
    // 4000000 needs 32.
    long long low;
    long long high;
    void (*store)(Options&, long long);
    bool matches(std::string_view n) const { return n == shortName || n == longName; }
};

constexpr NumberOption kNumbers[] = {
    {"-p", "--port", 1, 4, [](Options& o, long long v) { o.port = static_cast<std::int16_t>(v); }},
    {"-s", "--speed", 1, 4000000,
     [](Options& o, long long v) { o.speed = static_cast<std::int32_t>(v); }},
    {"-a", "--address", drive::kLowestAddress, drive::kHighestAddress,
     [](Options& o, long long v) { o.address = static_cast<std::int16_t>(v); }},
    {"-w", "--wait", 1, 3600,
     [](Options& o, long long v) { o.waitSeconds = static_cast<std::int32_t>(v); }},
};

// Accepts text only when from_chars() reads all of it: "96x" stops before the x and is refused, as
// are empty text, a leading "+" or space, and a number too large for long long. A minus sign is
// read, so the caller has to check the range.
std::optional<long long> toInteger(std::string_view text) {
    long long value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

// Splits "--name=value" and takes the value from the next argument otherwise.
struct ArgCursor {
    // Held by reference, and take() hands out views into its strings, so the vector must outlive
    // both the cursor and the views.
    const std::vector<std::string>& args;
    std::size_t next = 0;

    bool done() const { return next >= args.size(); }
    // Must not be called once done() is true, since the index is not checked.
    std::string_view take() { return args[next++]; }
};

// The commands that write the drive's flash, and so can read it back to verify it.
bool writesFlash(Command command) {
    // Decides where --no-verify is accepted; a new command that writes the flash has to be added
    // here.
    return command == Command::SendSystemCode || command == Command::ClearPrograms ||
           command == Command::SendProgram;
}

// "ports" alone, or "ports set N DEVICE [OPTION...]".
std::string portsArgumentsError(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return {};
    if (arguments.front() != "set")
        return "unexpected argument " + arguments.front();
    // The count includes the word "set" itself, so "ports set 2" has two arguments and fails here.
    // This also makes sure that arguments[1] exists below.
    if (arguments.size() < 3)
        return "ports set needs a port number and a DEVICE";
    const auto port = toInteger(arguments[1]);
    if (!port || *port < 1 || *port > 4)
        return "ports set: the port number must be a whole number from 1 to 4";
    // DEVICE and the options after it are not looked at here, only counted or passed on.
    return {};
}

// One text serves malformed and out-of-range values alike, for example "option --port must be a
// whole number from 1 to 4".
std::string rangeError(std::string_view option, long long low, long long high) {
    return "option " + std::string(option) + " must be a whole number from " + std::to_string(low) +
           " to " + std::to_string(high);
}

} // namespace

// Ends with a newline, as main() prints it right after the error line and adds none.
std::string usageLine() {
    return "usage: tesmark-cli [--port N] [--speed BAUD] [--address N] <command> [FILE]\n"
           "       tesmark-cli ports [set N DEVICE [OPTION...]]\n"
           "Try 'tesmark-cli --help' for more.\n";
}

// One fixed literal: the ranges, defaults and exit codes in it are typed out, so a change to
// kCommands, kFlags, kNumbers, the Options defaults or the kExit constants has to be repeated
// here.
std::string helpText() {
    return "usage: tesmark-cli [options] <command> [FILE]\n"
           "\n"
           "Talks to a drive through the link server VortanLink (started when it is not\n"
           "running). Status texts are printed as lines; progress is shown on a terminal as\n"
           "a bar with the time elapsed and an estimate of the time its current phase (send,\n"
           "verify, ...) has left, otherwise as plain percentages.\n"
           "\n"
           "Options (before or after the command; '--' ends them):\n"
           "  -p, --port N        serial port number, 1 to 4 (default 1); port n is the device\n"
           "                      in $VORTANMB32_COM<n>, else the one the port map names (see\n"
           "                      'ports'), else /dev/ttyS<n-1>\n"
           "  -s, --speed BAUD    line speed in bits per second (default 9600); the line is\n"
           "                      always 8 data bits, even parity, 1 stop bit\n"
           "  -a, --address N     the drive's Modbus address, 1 to 240 (default 10); 10 lets a\n"
           "                      download wake the drive's bootstrap loader\n"
           "  Without these options, the port, speed and address last chosen in the window\n"
           "  Tesmark are used (its settings store, section Comms), else the defaults above.\n"
           "  -w, --wait SECONDS  how long 'info' waits for the drive to answer (default 10)\n"
           "  -h, --help          show this text and exit\n"
           "  -V, --version       show the version and exit\n"
           "      --purge         (send-program) fetch the drive's names afresh\n"
           "      --no-verify     (send-system-code, clear-programs, send-program) do not read\n"
           "                      back and compare what was written to the flash; without it\n"
           "                      a difference fails the command\n"
           "\n"
           "Commands:\n"
           "  info                connect, wait for the next poll of the drive and print its\n"
           "                      description and memory text; where the server remembers a\n"
           "                      download cut short on this port, the memory text says so\n"
           "                      (\"Download cut short at ...\") and the exit code is 4\n"
           "  watch               connect and print every drive poll until interrupted\n"
           "  send-system-code FILE\n"
           "                      download the system code file FILE (Intel HEX with its\n"
           "                      header line) into the drive's flash\n"
           "  get-system-code     read the drive's system code back into a file named after\n"
           "                      its type and version (7710QF21.HEX) in the server's folder\n"
           "                      and print its path (\"Written: PATH\")\n"
           "  clear-programs      clear all user programs by sending the drive's own system\n"
           "                      code back to it (read out of the drive first when no file\n"
           "                      of it is found)\n"
           "  send-program FILE [--purge]\n"
           "                      load the program file FILE (.qlo) into the drive and\n"
           "                      register it; --purge fetches the drive's block and system\n"
           "                      variable names afresh instead of using the server's cache\n"
           "  program-info FILE   print the code (FLASH) and RAM bytes that the program file\n"
           "                      FILE takes in the drive, from its section headers:\n"
           "                      \"Code N bytes, RAM N bytes\"; sizes are rounded up to even\n"
           "                      and discardable sections not counted unless START, as the\n"
           "                      load allocates them (no link server needed)\n"
           "  ports               print where COM1 to COM4 lead (device, options, and whether\n"
           "                      the device is there and may be opened), the problems of\n"
           "                      the map files, and the serial adapters found with their\n"
           "                      description, maker, serial number and stable name under\n"
           "                      /dev/serial/by-id (no link server needed)\n"
           "  ports set N DEVICE [OPTION...]\n"
           "                      make port N (1 to 4) lead to DEVICE in your own map file\n"
           "                      ~/.config/vortanmb32/ports.conf, keeping its other lines\n"
           "                      and comments; a device with a stable name is written by\n"
           "                      that name, so the port follows the adapter to another USB\n"
           "                      socket. OPTION: rts=toggle, rts=toggle-low or rts=off\n"
           "  scan                look for the drive at every address (1 to 240) and speed\n"
           "                      (the chosen one, 9600, 56000, 4800, 1200), the chosen\n"
           "                      address first, until one answers, and save the port, speed\n"
           "                      and address found as the comms choice of Tesmark and\n"
           "                      tesmark-cli; with no drive on the line it takes about two\n"
           "                      minutes\n"
           "\n"
           "The system code commands, send-program and scan run until the link server ends\n"
           "them; there is no time limit (a download at 9600 bit/s takes minutes). Ctrl-C\n"
           "asks the server to cancel and keeps waiting for its outcome: a download that is\n"
           "already writing the flash is not cancelled, as that would leave the drive\n"
           "without firmware, unless the line is down (the port lost, or one block failing\n"
           "for 5 s); the status then says the system code is incomplete and must be sent\n"
           "again. A program load or a scan stops at its next step; what a load sent stays\n"
           "in the drive, unregistered. A second Ctrl-C quits at once; a download still\n"
           "running then stops half-way. 'watch' ends on Ctrl-C.\n"
           "\n"
           "Exit codes:\n"
           "  0    success ('watch' ended by Ctrl-C included)\n"
           "  1    failure: the port could not be opened, no drive answered, the file was\n"
           "       not found or unreadable, the link server or the session bus went away,\n"
           "       or the operation failed or was cancelled\n"
           "  2    usage error: unknown option or command, malformed or out-of-range value,\n"
           "       missing or extra FILE, --purge or --no-verify with another command\n"
           "  3    the link server could not be reached or started\n"
           "  4    (info) a download to the drive on this port was cut short: its system code\n"
           "       may be incomplete; send it again\n"
           "  130  interrupted by Ctrl-C before the command completed (a second Ctrl-C\n"
           "       during an operation)\n";
}

// Overwrites the defaults field by field, so an option given twice keeps its last value, and one
// not given keeps its default without a range check. After an error the options may be half filled
// in, so callers have to look at error first.
ParseResult parseOptions(const std::vector<std::string>& args, Options defaults) {
    ParseResult result{std::move(defaults), {}};
    Options& o = result.options;
    ArgCursor cursor{args};

    // Gets the value of a numeric option, from the part after "=" or else from the next argument,
    // and checks it. An empty result means that result.error has been set and the parse must stop.
    auto numeric = [&](std::string_view option, std::string_view inlineValue, bool hasInline,
                       long long low, long long high) -> std::optional<long long> {
        std::string_view text = inlineValue;
        if (!hasInline) {
            if (cursor.done()) {
                result.error = "option " + std::string(option) + " needs a value";
                return std::nullopt;
            }
            // Taken whatever it looks like, so "--port --speed" fails as a bad port number and
            // --speed is not read as an option.
            text = cursor.take();
        }
        const auto value = toInteger(text);
        if (!value || *value < low || *value > high) {
            result.error = rangeError(option, low, high);
            return std::nullopt;
        }
        return value;
    };

    const CommandName* command = nullptr;
    bool optionsEnded = false;
    while (!cursor.done()) {
        const std::string_view arg = cursor.take();
        // Only the first "--" ends the options; a second one is treated like any other argument.
        if (arg == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        // Options may stand before or after the command; "--" lets a file name start with "-".
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not get here; it counts as a command or an operand.
            std::string_view name = arg;
            std::string_view value;
            bool hasInline = false;
            // Only long options can carry "=": "--port=3" gives the name "--port" and the value
            // "3", while "-p=3" stays whole and is reported as unknown. hasInline is kept apart
            // from value so that "--port=" counts as an empty value, which toInteger() refuses,
            // and does not swallow the next argument.
            if (const auto eq = arg.find('=');
                arg.starts_with("--") && eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                hasInline = true;
            }
            const auto flag = std::find_if(std::begin(kFlags), std::end(kFlags),
                                           [&](const Flag& f) { return f.matches(name); });
            if (flag != std::end(kFlags)) {
                if (hasInline) {
                    result.error = "option " + std::string(flag->longName) + " takes no value";
                    return result;
                }
                o.*(flag->field) = true;
                continue;
            }
            const auto option =
                std::find_if(std::begin(kNumbers), std::end(kNumbers),
                             [&](const NumberOption& n) { return n.matches(name); });
            if (option == std::end(kNumbers)) {
                result.error = "unknown option " + std::string(arg);
                return result;
            }
            // The long name is passed even when the short one was typed, so "-p 9" is reported as
            // an error of --port.
            const auto v = numeric(option->longName, value, hasInline, option->low, option->high);
            if (!v)
                return result;
            option->store(o, *v);
            continue;
        }
        // Operands are collected without a limit here; their number is judged after the loop, once
        // the command and all flags are known.
        if (command) {
            o.arguments.emplace_back(arg);
            continue;
        }
        // The first argument that is not an option has to be the command, so a file name placed
        // before it is reported as an unknown command.
        command = std::find_if(std::begin(kCommands), std::end(kCommands),
                               [&](const CommandName& c) { return c.name == arg; });
        if (command == std::end(kCommands)) {
            result.error = "unknown command " + std::string(arg);
            return result;
        }
        o.command = command->command;
    }
    // Help and version win over a missing command or wrong operands, so "--help send-program"
    // passes without a FILE. An unknown option or a bad value on the same line has already
    // returned its error above.
    if (o.help || o.version)
        return result;
    const std::size_t operands = command && !command->operand.empty() ? 1 : 0;
    // The order matters: the later tests read through command, so a missing one has to be caught
    // first. For "info x", operands is 0 and one argument was collected, so arguments[0] gives
    // "unexpected argument x"; ports is left out of that test because its count varies, and its
    // own check comes last.
    if (!command)
        result.error = "no command given";
    else if (o.arguments.size() < operands)
        result.error = std::string(command->name) + " needs " + std::string(command->operand);
    else if (o.arguments.size() > operands && command->command != Command::Ports)
        result.error = "unexpected argument " + o.arguments[operands];
    else if (o.purge && command->command != Command::SendProgram)
        result.error = "option --purge is only for send-program";
    else if (o.noVerify && !writesFlash(command->command))
        result.error = "option --no-verify is only for send-system-code, clear-programs and "
                       "send-program";
    else if (command->command == Command::Ports)
        result.error = portsArgumentsError(o.arguments);
    return result;
}

} // namespace cli
