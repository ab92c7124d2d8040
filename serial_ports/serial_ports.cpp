/*
 * Joins the serial line library, Qt's port list and the by-id folder into answers for a user
 * interface. Port lookups, map problems and map changes go through the library's C functions, with
 * text converted between QString and the local 8-bit encoding on the way. Device checks ask the
 * file system directly. Nothing is cached here, so each call asks its source again.
 */
#include "serial_ports.h"

#include "by_id_name.h"
#include "vortanmb32.h"

#include <QByteArray>
#include <QSerialPortInfo>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace serialports {

namespace {

// A text export of the library: asked once for the length, then filled.
template <typename Export> QString libraryText(Export call) {
    // A null buffer with size 0 is the library's way to ask for the length alone; 0 (no text) and
    // -1 (refused) both end as an empty string.
    const int32_t length = call(nullptr, 0);
    if (length <= 0)
        return {};
    // One byte more than the length leaves room for the terminating zero, which truncate then
    // drops: a text of 20 needs a buffer of 21.
    QByteArray text(length + 1, '\0');
    call(text.data(), static_cast<int32_t>(text.size()));
    text.truncate(length);
    return QString::fromLocal8Bit(text);
}

QString groupName(gid_t gid) {
    std::array<char, 4096> buffer{};
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return QString::fromLocal8Bit(found->gr_name);
    // A group without an entry, or one whose lookup fails, is shown by its number, so the message
    // still names something.
    return QString::number(gid);
}

} // namespace

PortEntry portEntry(int port) {
    const int32_t length = PORT_DEVICE(port, nullptr, 0, nullptr, 0);
    if (length < 0)
        return {};
    // The library returns the longer of the two lengths, so this one size is enough for both
    // buffers.
    QByteArray device(length + 1, '\0');
    QByteArray options(length + 1, '\0');
    PORT_DEVICE(port, device.data(), static_cast<int32_t>(device.size()), options.data(),
                static_cast<int32_t>(options.size()));
    return {QString::fromLocal8Bit(device.constData()),
            QString::fromLocal8Bit(options.constData())};
}

QString mapLine(int port, const QString& device, const QString& options) {
    QString line = QStringLiteral("COM%1 = %2").arg(port).arg(device);
    // The space goes in only together with options: port 3 with "rts=off" ends in " rts=off",
    // without options the line ends at the device.
    if (!options.isEmpty())
        line += QLatin1Char(' ') + options;
    return line;
}

QString environmentName(int port) {
    return QStringLiteral("VORTANMB32_COM%1").arg(port);
}

QString environmentDevice(int port) {
    return QString::fromLocal8Bit(qgetenv(environmentName(port).toLatin1().constData()));
}

QString mapProblems() {
    return libraryText([](char* text, int32_t size) { return PORT_MAP_PROBLEMS(text, size); });
}

bool setPortEntry(int port, const QString& device, const QString& options, QString& report) {
    // The byte arrays are named locals because the pointers handed to the library must stay valid
    // through the call.
    const QByteArray deviceBytes = device.toLocal8Bit();
    const QByteArray optionsBytes = options.toLocal8Bit();
    std::array<char, 4096 + 256> text{};
    const int32_t result = PORT_MAP_SET(port, deviceBytes.constData(), optionsBytes.constData(),
                                        text.data(), static_cast<int32_t>(text.size()));
    // Filled on success and on failure alike, as the library writes either the file's path or the
    // reason here.
    report = QString::fromLocal8Bit(text.data());
    return result == 0;
}

QString deviceProblem(const QString& device) {
    const QByteArray path = device.toLocal8Bit();
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? QStringLiteral("missing")
                                                   : QString::fromLocal8Bit(::strerror(errno));
    if (::access(path.constData(), R_OK | W_OK) == 0)
        return {};
    // Only EACCES leads to the group advice; other refusals, such as a read-only file system, keep
    // the system's own text.
    if (errno != EACCES)
        return QString::fromLocal8Bit(::strerror(errno));
    // The library's open reports the same words.
    return QStringLiteral("permission denied (add your user to the group '%1' and log in again)")
        .arg(groupName(st.st_gid));
}

QString byIdRoot() {
    return QString::fromLocal8Bit(vortan::ByIdRoot().string());
}

QString byIdPath(const QString& device) {
    return QString::fromLocal8Bit(vortan::ByIdPath(device.toLocal8Bit().toStdString()));
}

// A device without a by-id link comes back unchanged, so the result is empty only for an empty
// device.
QString stableName(const QString& device) {
    const QString byId = byIdPath(device);
    return byId.isEmpty() ? device : byId;
}

std::vector<Adapter> adapters() {
    std::vector<Adapter> found;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString device = info.systemLocation();
        found.push_back({device, info.description(), info.manufacturer(), info.serialNumber(),
                         byIdPath(device)});
    }
    return found;
}

} // namespace serialports
