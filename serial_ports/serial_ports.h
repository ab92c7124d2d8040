// The serial ports as the clients show them: where each port number leads (through the serial
// line library, the one place that maps ports), whether that device is there and may be
// opened, the adapters plugged in, and the stable by-id names the map should hold so that a
// replug into another USB socket keeps the port.
#pragma once

#include <QString>
#include <vector>

namespace serialports {

// The port numbers the window and the link object use.
inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 4;

struct PortEntry {
    QString device;  // empty when the library could not resolve the port
    QString options; // the map line's options ("rts=off"), empty without
};

// Where the port leads now, as the library's next open would resolve it.
PortEntry portEntry(int port);

// The port's line as a map file holds it: "COM<port> = <device> [options]".
QString mapLine(int port, const QString& device, const QString& options);

// The environment variable that names the port's device ahead of every map file
// ("VORTANMB32_COM<port>"), and the device it names: empty when it is unset or empty, and the
// map files decide.
QString environmentName(int port);
QString environmentDevice(int port);

// The problems the library found in the map files, one per line; empty when none.
QString mapProblems();

// Makes "COM<port> = <device> [options]" the port's line in the user's map file. True with the
// path of the file written in report, false with why nothing was written.
bool setPortEntry(int port, const QString& device, const QString& options, QString& report);

// What stands in the way of opening the device: empty when it exists and the user may read
// and write it, "missing", or "permission denied (add your user to the group 'dialout' and log
// in again)" naming the device's own group.
QString deviceProblem(const QString& device);

// The folder of stable names: /dev/serial/by-id, or the folder VORTANMB32_BY_ID_ROOT names.
QString byIdRoot();

// The link in the by-id folder that leads to the same device; empty when there is none.
QString byIdPath(const QString& device);

// The name to keep in the map: the by-id path when there is one, else the device as given.
QString stableName(const QString& device);

struct Adapter {
    QString device; // /dev/ttyUSB0
    QString description;
    QString manufacturer;
    QString serialNumber;
    QString byId; // empty when it has none
};

// The serial devices the system knows, in the order it lists them.
std::vector<Adapter> adapters();

} // namespace serialports
