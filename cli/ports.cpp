/*
 * Serves the ports command without the link server: with no arguments it prints where each port
 * leads, the problems of the port map and the adapters found; otherwise it writes one map entry.
 * The arguments must have passed parseOptions(), whose checks are not repeated here. Both paths
 * return the exit code that main() hands on.
 */
#include "ports.h"

#include "options.h"
#include "serial_ports.h"

#include <QString>
#include <QStringList>
#include <cstdio>

namespace cli {

namespace {

void print(const QString& line) {
    std::fputs(line.toLocal8Bit().append('\n').constData(), stdout);
}

int printPorts() {
    print(QStringLiteral("Ports:"));
    for (int port = serialports::kFirstPort; port <= serialports::kLastPort; ++port) {
        const serialports::PortEntry entry = serialports::portEntry(port);
        // Empty when there is nothing to report about the device, which is then shown as present.
        const QString problem = serialports::deviceProblem(entry.device);
        print(QStringLiteral("  %1 - %2")
                  .arg(serialports::mapLine(port, entry.device, entry.options),
                       problem.isEmpty() ? QStringLiteral("present") : problem));
    }
    if (const QString problems = serialports::mapProblems(); !problems.isEmpty()) {
        print(QStringLiteral("Map problems:"));
        for (const QString& line : problems.split(QLatin1Char('\n')))
            print(QStringLiteral("  ") + line);
    }
    print(QStringLiteral("Adapters found:"));
    const auto adapters = serialports::adapters();
    if (adapters.empty())
        print(QStringLiteral("  none"));
    for (const serialports::Adapter& adapter : adapters) {
        QStringList facts;
        // Facts that are empty for an adapter are left out, so that no blank item stands between
        // the commas.
        for (const QString& fact : {adapter.description, adapter.manufacturer})
            if (!fact.isEmpty())
                facts << fact;
        if (!adapter.serialNumber.isEmpty())
            facts << QStringLiteral("serial number ") + adapter.serialNumber;
        if (!adapter.byId.isEmpty())
            facts << adapter.byId;
        print(QStringLiteral("  ") + adapter.device +
              (facts.isEmpty() ? QString()
                               : QStringLiteral(": ") + facts.join(QStringLiteral(", "))));
    }
    return kExitOk;
}

int setPort(const std::vector<std::string>& arguments) {
    // Parsing has already made sure that arguments[1] is a whole number from 1 to 4, so stoi()
    // gets no input it would throw on, and that arguments[2] exists.
    const int port = std::stoi(arguments[1]);
    const QString device = serialports::stableName(QString::fromStdString(arguments[2]));
    QStringList options;
    for (std::size_t i = 3; i < arguments.size(); ++i)
        options << QString::fromStdString(arguments[i]);
    const QString optionText = options.join(QLatin1Char(' '));
    // Used for both outcomes: the reason on failure, the place written to on success.
    QString report;
    if (!serialports::setPortEntry(port, device, optionText, report)) {
        std::fprintf(stderr, "tesmark-cli: %s\n", report.toLocal8Bit().constData());
        return kExitFailed;
    }
    print(QStringLiteral("%1 written to %2")
              .arg(serialports::mapLine(port, device, optionText), report));
    return kExitOk;
}

} // namespace

int runPorts(const std::vector<std::string>& arguments) {
    return arguments.empty() ? printPorts() : setPort(arguments);
}

} // namespace cli
