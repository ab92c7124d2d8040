// tesmark-cli: drives a link object of the link server from a shell or a script.
#include "commands.h"
#include "console.h"
#include "interrupt.h"
#include "link_client.h"
#include "options.h"
#include "ports.h"
#include "program_info.h"
#include "stored_defaults.h"

#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const cli::ParseResult parsed = cli::parseOptions(args, cli::storedDefaults());
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "tesmark-cli: %s\n%s", parsed.error.c_str(), cli::usageLine().c_str());
        return cli::kExitUsage;
    }
    const cli::Options& options = parsed.options;
    // Help and version come first: parseOptions() returns early for them without requiring a
    // command, so options.command may be empty until both are ruled out.
    if (options.help) {
        std::fputs(cli::helpText().c_str(), stdout);
        return cli::kExitOk;
    }
    if (options.version) {
        std::puts("tesmark-cli " TESMARK_VERSION);
        return cli::kExitOk;
    }

    // These two need neither the event loop nor the server, so they return before either is set
    // up. The parser has made sure that program-info has exactly one operand, which front() relies
    // on.
    if (*options.command == cli::Command::ProgramInfo)
        return cli::runProgramInfo(options.arguments.front());
    if (*options.command == cli::Command::Ports)
        return cli::runPorts(options.arguments);

    QCoreApplication app(argc, argv);
    // Needs the application object, since its socket notifier works through the event dispatcher;
    // being declared later, it is also destroyed before app.
    cli::Interrupts interrupts;
    cli::Console console;
    linkclient::LinkClient link;
    if (!link.connectToServer()) {
        std::fprintf(stderr, "tesmark-cli: %s\n", link.error().toLocal8Bit().constData());
        return cli::kExitNoServer;
    }
    cli::Session session{options, link, console, interrupts};
    // Stays the result should a command pass the switch without a case that sets it.
    int code = cli::kExitFailed;
    switch (*options.command) {
    case cli::Command::Info:
        code = cli::runInfo(session);
        break;
    case cli::Command::Watch:
        code = cli::runWatch(session);
        break;
    case cli::Command::SendSystemCode:
        code = cli::runSendSystemCode(session, options.arguments.front());
        break;
    case cli::Command::GetSystemCode:
        code = cli::runGetSystemCode(session);
        break;
    case cli::Command::ClearPrograms:
        code = cli::runClearPrograms(session);
        break;
    case cli::Command::SendProgram:
        code = cli::runSendProgram(session, options.arguments.front(), options.purge);
        break;
    case cli::Command::Scan:
        code = cli::runScan(session);
        break;
    case cli::Command::ProgramInfo: // handled before the server is reached
    case cli::Command::Ports:
        break;
    }
    // Reached by every command that got a server, whatever its code: progress is finished before
    // the link is released, and only then is the code returned.
    console.finishProgress();
    link.release();
    return code;
}
