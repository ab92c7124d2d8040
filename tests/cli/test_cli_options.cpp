/*
 * Checks the command-line parser of tesmark-cli directly, with argument lists that leave out the
 * program name and without starting a process or a drive. Each test hands a list to the parser and
 * looks at the returned error text first, where empty means accepted, and then at the options.
 * Accepted and refused lists are kept in tables, so a new case is usually one more row. The tests
 * share no state and can run in any order.
 */
#include "options.h"

#include <gtest/gtest.h>

namespace {

using cli::parseOptions;

// Passes no stored choices, so the tests that use it see the parser's built-in defaults.
cli::ParseResult parse(std::vector<std::string> args) {
    return parseOptions(args);
}

TEST(CliOptions, DefaultsAndValues) {
    auto r = parse({"info"});
    // The command is read through * below, so the test has to stop here if parsing failed.
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(*r.options.command, cli::Command::Info);
    EXPECT_EQ(r.options.port, 1);
    EXPECT_EQ(r.options.speed, 9600);
    EXPECT_EQ(r.options.address, 10);

    // Covers the three ways to give a value: as the next argument, after "=", and with a short
    // option. Port 4 and address 240 are the highest accepted values; 5 and 241 are refused in the
    // malformed cases below.
    r = parse({"--port", "4", "--speed=56000", "-a", "240", "watch"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(*r.options.command, cli::Command::Watch);
    EXPECT_EQ(r.options.port, 4);
    EXPECT_EQ(r.options.speed, 56000);
    EXPECT_EQ(r.options.address, 240);
}

TEST(CliOptions, GivenOptionsReplaceTheStoredChoices) {
    // Each stored value differs from its built-in default (1, 9600 and 10), so a parser that
    // ignored the stored choices would fail here.
    cli::Options stored;
    stored.port = 3;
    stored.speed = 56000;
    stored.address = 7;
    auto r = parseOptions({"info"}, stored);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.port, 3);
    EXPECT_EQ(r.options.speed, 56000);
    EXPECT_EQ(r.options.address, 7);
    // Only address and speed are given, on either side of the command. The port must stay at the
    // stored 3 and not fall back to 1.
    r = parseOptions({"--address=12", "info", "-s", "1200"}, stored);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.port, 3);
    EXPECT_EQ(r.options.speed, 1200);
    EXPECT_EQ(r.options.address, 12);
}

TEST(CliOptions, CommandsAndTheirFile) {
    struct Case {
        std::vector<std::string> args;
        cli::Command command;
        // What is left after the command once options, their values and the first "--" are taken
        // out. In the row with two "--", the second is therefore the file name.
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {{"send-system-code", "7710QF21.HEX"}, cli::Command::SendSystemCode, {"7710QF21.HEX"}},
        {{"get-system-code"}, cli::Command::GetSystemCode, {}},
        {{"clear-programs"}, cli::Command::ClearPrograms, {}},
        // Options after the command, and "--" before a file name that starts with "-".
        {{"send-system-code", "a.hex", "--port", "2"}, cli::Command::SendSystemCode, {"a.hex"}},
        {{"get-system-code", "-a", "10"}, cli::Command::GetSystemCode, {}},
        {{"send-system-code", "--", "-odd.hex"}, cli::Command::SendSystemCode, {"-odd.hex"}},
        {{"-s", "56000", "send-system-code", "--", "--"}, cli::Command::SendSystemCode, {"--"}},
        {{"send-program", "demo.qlo"}, cli::Command::SendProgram, {"demo.qlo"}},
        {{"send-program", "demo.qlo", "--purge"}, cli::Command::SendProgram, {"demo.qlo"}},
        {{"--purge", "send-program", "--", "--purge"}, cli::Command::SendProgram, {"--purge"}},
        {{"program-info", "demo.qlo"}, cli::Command::ProgramInfo, {"demo.qlo"}},
        {{"ports"}, cli::Command::Ports, {}},
        {{"ports", "set", "4", "/dev/ttyUSB0", "rts=off"},
         cli::Command::Ports,
         {"set", "4", "/dev/ttyUSB0", "rts=off"}},
    };
    // A parse error ends the test at that row, while a wrong command or argument list is reported
    // and the loop goes on.
    for (const auto& c : cases) {
        const auto r = parse(c.args);
        ASSERT_EQ(r.error, "") << c.args.front();
        EXPECT_EQ(*r.options.command, c.command) << c.args.front();
        EXPECT_EQ(r.options.arguments, c.arguments) << c.args.front();
    }
    // Options that follow the file name still count, and both flags stay off unless they are
    // given.
    const auto r = parse({"send-system-code", "a.hex", "--port", "2", "-a", "10"});
    EXPECT_EQ(r.options.port, 2);
    EXPECT_EQ(r.options.address, 10);
    EXPECT_FALSE(r.options.purge);
    EXPECT_TRUE(parse({"send-program", "demo.qlo", "--purge"}).options.purge);
    EXPECT_TRUE(parse({"--purge", "send-program", "demo.qlo"}).options.purge);
    // The commands that write the flash verify it unless told not to.
    EXPECT_FALSE(r.options.noVerify);
    // The flag is tried after the file, before the command and next to --purge, because its
    // position must not matter.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"send-system-code", "a.hex", "--no-verify"},
             {"--no-verify", "clear-programs"},
             {"send-program", "demo.qlo", "--no-verify", "--purge"}}) {
        const auto parsed = parse(args);
        EXPECT_EQ(parsed.error, "") << args.front();
        EXPECT_TRUE(parsed.options.noVerify) << args.front();
    }
}

// An empty list is an error, so these show that help and version lift the need for a command.
TEST(CliOptions, HelpAndVersionNeedNoCommand) {
    EXPECT_TRUE(parse({"--help"}).options.help);
    EXPECT_EQ(parse({"-h"}).error, "");
    EXPECT_TRUE(parse({"-V"}).options.version);
    // A value for a later option is not taken as a value given to --help.
    EXPECT_EQ(parse({"--help", "--port=3"}).error, "");
}

TEST(CliOptions, MalformedInputIsAUsageError) {
    // The numeric rows sit just outside the limits or would slip through a careless conversion.
    // Ports run from 1 to 4 and addresses from 1 to 240, hence 0, 5 and 241. 65537 cut to 16 bits
    // would become 1, a valid address, so the range must be checked before narrowing. The
    // twenty-digit speed does not fit 64 bits.
    const std::vector<std::vector<std::string>> bad = {
        {},                      // no command
        {"flash"},               // unknown command
        {"--bogus", "info"},     // unknown option
        {"--port"},              // missing value
        {"--port", "x", "info"}, // not a number
        {"--port", "0", "info"}, // out of range
        {"--port", "5", "info"},
        {"--port", "1.5", "info"},
        {"--port=", "info"},
        {"--speed", "-9600", "info"},
        {"--speed", "99999999999999999999", "info"},
        {"--address", "0", "info"},
        {"--address", "241", "info"},
        {"--address", "65537", "info"},
        {"info", "extra"},                      // info takes no argument
        {"send-system-code"},                   // FILE missing
        {"send-system-code", "a.hex", "b.hex"}, // one FILE only
        {"get-system-code", "a.hex"},
        {"clear-programs", "now"},
        {"send-system-code", "--port", "7", "a.hex"},
        {"clear-programs", "--bogus"},
        {"send-program"},                   // FILE missing
        {"send-program", "a.qlo", "b.qlo"}, // one FILE only
        {"program-info"},
        {"program-info", "a.qlo", "b.qlo"},
        {"send-program", "a.qlo", "--purge=1"}, // a flag takes no value
        {"program-info", "a.qlo", "--purge"},   // --purge belongs to send-program
        {"send-system-code", "a.hex", "--purge"},
        {"--purge", "info"},
        {"--no-verify", "info"}, // --no-verify belongs to the commands that write the flash
        {"get-system-code", "--no-verify"},
        {"program-info", "a.qlo", "--no-verify"},
        {"send-system-code", "a.hex", "--no-verify=1"},
        {"ports", "list"},
        {"ports", "set", "1"}, // DEVICE missing
        {"ports", "set", "5", "/dev/ttyUSB0"},
        {"ports", "--purge"},
    };
    for (const auto& args : bad) {
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        // Only the presence of an error is checked, so messages can be reworded freely. Every row
        // is tried even after a failure, and the joined arguments tell which one failed.
        EXPECT_NE(parse(args).error, "") << joined;
    }
}

TEST(CliOptions, HelpDocumentsEveryOptionAndExitCode) {
    const std::string help = cli::helpText();
    // The exit codes are searched with the blanks around them, so "  1 " matches its own entry in
    // the list and not the first digit of 130.
    for (const char* needle : {"--port",
                               "--speed",
                               "--address",
                               "--wait",
                               "--help",
                               "--version",
                               "info",
                               "watch",
                               "send-system-code FILE",
                               "get-system-code",
                               "clear-programs",
                               "send-program FILE",
                               "--purge",
                               "--no-verify",
                               "program-info FILE",
                               "Exit codes",
                               "  0 ",
                               "  1 ",
                               "  2 ",
                               "  3 ",
                               "  130 "})
        EXPECT_NE(help.find(needle), std::string::npos) << needle;
}

} // namespace
