/*
 * Turns one line of text into an action on the simulated drive. runCommand() splits the line,
 * picks a branch by the first word and checks the arguments before it changes the model or queues
 * a fault, so a refused command has no effect. Queries put their answer in the result's lines.
 * Saving, quitting, plugging and notifying are not done here: the branch sets an action and the
 * caller carries it out.
 */
#include "control.h"

#include "text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace drivesim {

namespace {

// Longest memory dump one `mem` command prints.
constexpr std::uint64_t kMaxDump = 65536;

// lines and action keep their defaults, so a failed command prints and triggers nothing besides
// its error.
CommandResult failed(std::string why) {
    CommandResult r;
    r.error = std::move(why);
    return r;
}

// One usage test for callers: a missing number, extra words, a word that is no number and a number
// above 1'000'000 all come back as nullopt. Zero is accepted.
std::optional<std::size_t> countArgument(const std::vector<std::string_view>& words) {
    if (words.size() != 2)
        return std::nullopt;
    const auto n = parseNumber(words[1]);
    if (!n || *n > 1'000'000)
        return std::nullopt;
    return static_cast<std::size_t>(*n);
}

// words[1], words[2], ... as numbers into values: false unless there are exactly as many and
// all are numbers. Plain values, not optionals: GCC 12 at -Os takes the payload of an optional
// tested in a condition chain for maybe uninitialized.
bool numberArguments(const std::vector<std::string_view>& words, std::span<std::uint64_t> values) {
    // The extra one is the command name in words[0]: two values need three words.
    if (words.size() != values.size() + 1)
        return false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto n = parseNumber(words[i + 1]);
        if (!n)
            return false;
        // Values before a bad word are already stored when false comes back, so the array means
        // something only after a true result.
        values[i] = *n;
    }
    return true;
}

// The optional "at REG [after K]" that follows a fault's own arguments at words[from].
struct Aim {
    // Three outcomes: valid with a target is a good aim, valid without one means no aim was given,
    // and not valid means words were there that do not fit.
    bool valid = true;
    std::optional<FaultTarget> target;
};

Aim aimedTarget(const std::vector<std::string_view>& words, std::size_t from) {
    Aim aim;
    if (words.size() <= from)
        return aim;
    // From here on there are words to account for, so every early return below reports a malformed
    // aim until all checks have passed.
    aim.valid = false;
    if (words[from] != "at" || words.size() < from + 2)
        return aim;
    const auto reg = parseNumber(words[from + 1]);
    // The register must be reachable from a request, whose 16-bit address field counts up from
    // kFirstRegister.
    if (!reg || *reg < modbus::kFirstRegister || *reg > modbus::kFirstRegister + 0xFFFF)
        return aim;
    FaultTarget target{static_cast<std::int32_t>(*reg), 0};
    // Only two or four words fit. In "drop 3 at 40152 after 2" from is 2 and the line has 6 words,
    // so the last one is read as K; without the final 2 there are 5 words and the aim is refused.
    if (words.size() == from + 4 && words[from + 2] == "after") {
        const auto skip = parseNumber(words[from + 3]);
        if (!skip || *skip > 1'000'000)
            return aim;
        target.skip = static_cast<std::size_t>(*skip);
    } else if (words.size() != from + 2) {
        return aim;
    }
    aim.valid = true;
    aim.target = target;
    return aim;
}

} // namespace

CommandResult runCommand(std::string_view line, DriveModel& model, FaultQueue& faults,
                         const LineStats& stats) {
    const auto words = splitWords(line);
    if (words.empty())
        return failed("empty command");
    const std::string_view name = words[0];
    CommandResult result;

    if (name == "drop" || name == "badcrc" || name == "exception") {
        // drop N, badcrc N, exception CODE N, each [at REG [after K]]
        const bool exception = name == "exception";
        // How many numbers the command itself takes; the aim, if there is one, starts right after
        // them at words[counts + 1].
        const std::size_t counts = exception ? 2 : 1;
        const auto aim = aimedTarget(words, counts + 1);
        std::array<std::uint64_t, 2> args{};
        // Cuts the aim off so that numberArguments() sees just the command's own words. The
        // minimum keeps the range inside a short line: "exception 2" gives two words where three
        // are needed, and is refused.
        const std::size_t own = std::min(words.size(), counts + 1);
        const std::vector<std::string_view> plain(words.begin(),
                                                  words.begin() + static_cast<std::ptrdiff_t>(own));
        const bool ok = aim.valid && numberArguments(plain, std::span(args).first(counts));
        // N is the last number: args[1] for exception, args[0] for the others, where code holds
        // the same value and is not tested. After a failed parse both may be zero or partly
        // filled, but ok is tested before either is used.
        const std::uint64_t n = args[counts - 1];
        const std::uint64_t code = args[0];
        if (!ok || n > 1'000'000 || (exception && (code == 0 || code > 0xFF)))
            return failed(exception ? "usage: exception CODE N [at REG [after K]] (CODE 1 to 255)"
                                    : "usage: " + std::string(name) + " N [at REG [after K]]");
        const auto count = static_cast<std::size_t>(n);
        if (exception && aim.target)
            faults.exception(static_cast<std::uint8_t>(code), count, *aim.target);
        else if (exception)
            faults.exception(static_cast<std::uint8_t>(code), count);
        else if (name == "drop" && aim.target)
            faults.drop(count, *aim.target);
        else if (name == "drop")
            faults.drop(count);
        else if (aim.target)
            faults.badCrc(count, *aim.target);
        else
            faults.badCrc(count);
    } else if (name == "shortread") {
        // shortread BYTES at REG [after K]: only an aimed form, as a read needs a register.
        const auto aim = aimedTarget(words, 2);
        std::array<std::uint64_t, 1> bytes{};
        // At most the name and BYTES. The minimum keeps the range inside a line with nothing but
        // the name.
        const std::vector<std::string_view> plain(
            words.begin(), words.begin() + std::min<std::ptrdiff_t>(std::ssize(words), 2));
        if (!aim.valid || !aim.target || !numberArguments(plain, bytes) || bytes[0] > 0xFF)
            return failed("usage: shortread BYTES at REG [after K] (BYTES 0 to 255)");
        faults.shortRead(static_cast<std::size_t>(bytes[0]), *aim.target);
    } else if (name == "wrongbyte") {
        // Only the memory window stores what a write sends.
        const auto aim = aimedTarget(words, 1);
        // A missing aim is valid but has no target, so the target is tested too, and before its
        // register is read.
        if (!aim.valid || !aim.target || aim.target->reg != reg::kMemoryWindow)
            return failed("usage: wrongbyte at 70002 [after K]");
        faults.wrongByte(*aim.target);
    } else if (name == "noise" || name == "busy") {
        const auto n = countArgument(words);
        if (!n)
            return failed("usage: " + std::string(name) + " N");
        if (name == "noise")
            faults.noise(*n);
        else
            faults.busy(*n);
    } else if (name == "silent") {
        if (words.size() == 3 && words[1] == "after") {
            const auto n = parseNumber(words[2]);
            if (!n || *n > 1'000'000)
                return failed("usage: silent after N");
            faults.silentAfter(static_cast<std::size_t>(*n));
        } else if (words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
            faults.silent(words[1] == "on");
        } else {
            return failed("usage: silent on|off, silent after N");
        }
    } else if (name == "run") {
        if (words.size() != 2 || (words[1] != "on" && words[1] != "off"))
            return failed("usage: run on|off");
        model.setRunning(words[1] == "on");
    } else if (name == "bootstrap") {
        if (words.size() != 1)
            return failed("usage: bootstrap");
        model.enterBootstrap();
    } else if (name == "bootstream") {
        if (words.size() != 1)
            return failed("usage: bootstream");
        const auto& stream = model.loader().stream();
        result.lines.push_back(stream.empty() ? "BOOTSTREAM" : "BOOTSTREAM " + hexText(stream));
    } else if (name == "set") {
        std::array<std::uint64_t, 2> args{}; // register, value
        if (!numberArguments(words, args) || args[1] > 0xFFFF)
            return failed("usage: set REG VALUE (VALUE 0 to 65535)");
        // Besides an unknown register, this refuses a code for the speed register that stands for
        // no speed, hence "or value" in the message.
        if (!model.setRegister(static_cast<std::int32_t>(args[0] & 0x7FFFFFFF),
                               static_cast<std::uint16_t>(args[1])))
            return failed("no such register or value: " + std::string(words[1]));
    } else if (name == "get") {
        const auto number = words.size() == 2 ? parseNumber(words[1]) : std::nullopt;
        if (!number)
            return failed("usage: get REG");
        const auto value = model.getRegister(static_cast<std::int32_t>(*number & 0x7FFFFFFF));
        if (!value)
            return failed("no such register: " + std::string(words[1]));
        result.lines.push_back("VALUE " + std::to_string(*value));
    } else if (name == "reply") {
        const auto bytes = parseHexBytes(std::span(words).subspan(1));
        if (!bytes || bytes->empty())
            return failed("usage: reply HEX...");
        faults.rawReply(*bytes);
    } else if (name == "mem") {
        std::array<std::uint64_t, 2> args{}; // address, length
        if (!numberArguments(words, args) || args[0] > SparseMemory::kAddressMask ||
            args[1] > kMaxDump)
            return failed("usage: mem ADDR LEN (LEN up to 65536)");
        // The limit was checked before this allocation, so one command asks for 65536 bytes at
        // most. A length of 0 is allowed and prints "MEM" alone.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(args[1]));
        model.memory().read(static_cast<std::uint32_t>(args[0]), bytes);
        result.lines.push_back(bytes.empty() ? "MEM" : "MEM " + hexText(bytes));
    } else if (name == "poke") {
        // Past the mask when missing or not a number, so one test refuses all three.
        const std::uint64_t address = words.size() >= 3
                                          ? parseNumber(words[1]).value_or(~std::uint64_t{0})
                                          : ~std::uint64_t{0};
        const auto bytes =
            words.size() >= 3 ? parseHexBytes(std::span(words).subspan(2)) : std::nullopt;
        if (!bytes || address > SparseMemory::kAddressMask)
            return failed("usage: poke ADDR HEX...");
        model.memory().write(static_cast<std::uint32_t>(address), *bytes);
    } else if (name == "stats") {
        if (words.size() != 1)
            return failed("usage: stats");
        // Fixed six decimals give whole microseconds; snprintf cuts a longer text to the buffer
        // instead of writing past it.
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.6f", stats.lineSeconds);
        char gaps[32];
        std::snprintf(gaps, sizeof gaps, "%.6f", stats.gapSeconds);
        result.lines.push_back(
            "RX " + std::to_string(stats.received) + " TX " + std::to_string(stats.sent) +
            " BAUD " + std::to_string(model.baud()) + " RXBYTES " +
            std::to_string(stats.receivedBytes) + " TXBYTES " + std::to_string(stats.sentBytes) +
            " LINESEC " + seconds + " GAPSEC " + gaps + " MEMWRITES " +
            std::to_string(model.memoryWrites()) + " WRITES " + std::to_string(stats.writes) +
            " EARLY " + std::to_string(stats.early));
    } else if (name == "registrations") {
        if (words.size() != 1)
            return failed("usage: registrations");
        std::string line = "REGISTRATIONS";
        // Appended piece by piece: GCC 12 takes " " + string for an overlapping copy.
        for (const std::uint32_t start : model.registrations()) {
            line += ' ';
            line += hexAddress(start);
        }
        // Without registrations the line is the bare word, so there is one line to print in either
        // case.
        result.lines.push_back(line);
    } else if (name == "notify") {
        // A test waits for the event on the control line instead of asking for stats again
        // and again.
        constexpr const char* kUsage = "usage: notify rxbytes N, notify at REG [after K]";
        if (words.size() >= 2 && words[1] == "at") {
            // The aim follows the name directly, so it is parsed from words[1]; the request and
            // its K travel in the result and the fault queue is not touched.
            const auto aim = aimedTarget(words, 1);
            if (!aim.valid || !aim.target)
                return failed(kUsage);
            result.action = CommandResult::Action::NotifyRequest;
            result.request = *aim.target;
            return result;
        }
        if (words.size() != 3 || words[1] != "rxbytes")
            return failed(kUsage);
        // N is a byte count kept in 64 bits, and the limit of 1'000'000 on the fault counts is not
        // applied to it.
        const auto n = parseNumber(words[2]);
        if (!n)
            return failed(kUsage);
        result.action = CommandResult::Action::NotifyRxBytes;
        result.count = *n;
    } else if (name == "unplug" || name == "plug") {
        if (words.size() != 1)
            return failed("usage: " + std::string(name));
        result.action =
            name == "unplug" ? CommandResult::Action::Unplug : CommandResult::Action::Plug;
    } else if (name == "save") {
        result.action = CommandResult::Action::Save;
    } else if (name == "quit") {
        result.action = CommandResult::Action::Quit;
    } else {
        return failed("unknown command: " + std::string(name));
    }
    // The error is still empty here, which is what makes the caller print OK.
    return result;
}

} // namespace drivesim
