/*
 * Lets a test drive a link object over a real line and decide alone what happens on it. The rig
 * maps a COM port to a device through the environment, builds the link and holds its poll timer;
 * the test then opens the port. ScriptedDrive sits on the master side of a pseudo-terminal,
 * gathers bytes into whole Modbus requests and writes back what its responder returns. Its reads
 * run from a socket notifier, so it answers only while the link waits in the Qt event loop.
 */
#include "line_rig.h"

#include "modbus_rtu.h"

#include <QTimer>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace linktest {

Bytes withCrc(Bytes frame) {
    const std::uint16_t crc = modbus::crc16(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

std::int32_t runOperation(vortan::LinkObject& link,
                          const std::function<bool(vortan::LinkObject&)>& operation,
                          int timeoutMs) {
    QSignalSpy ends(&link, &vortan::LinkObject::EndProcess);
    if (!operation(link))
        throw std::runtime_error("operation refused");
    if (!ends.wait(timeoutMs))
        throw std::runtime_error("operation did not end");
    return link.Status();
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    // 7 * 256 is a multiple of 256, so without the i >> 8 term each 256-byte page would repeat the
    // one before; with it, byte 256 is seed + 1 where byte 0 is seed.
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

QStringList spiedTexts(const QSignalSpy& spy) {
    QStringList result;
    for (const auto& args : spy)
        result << args.at(0).toString();
    return result;
}

ScriptedDrive::ScriptedDrive(int masterFd, Responder respond)
    : fd_(masterFd), respond_(std::move(respond)), notifier_(masterFd, QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, this, [this] { readable(); });
}

void ScriptedDrive::readable() {
    std::uint8_t buffer[512];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0)
        return;
    pending_.insert(pending_.end(), buffer, buffer + n);
    for (;;) {
        // Byte 6 is read below to size a write request, so nothing is judged before seven bytes
        // are there.
        if (pending_.size() < 7)
            return;
        // A write carries its data length in byte 6: one register gives 2, so 7 header bytes, 2
        // data bytes and 2 CRC bytes make 11.
        const std::size_t length =
            pending_[1] == modbus::kWriteMultiple ? 9U + pending_[6] : modbus::kReadRequestLength;
        if (pending_.size() < length)
            return;
        Bytes request(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
        requests_.push_back(request);
        const auto reply = respond_(request, requests_.size() - 1);
        if (reply && !reply->empty()) {
            [[maybe_unused]] const auto written = ::write(fd_, reply->data(), reply->size());
        }
    }
}

std::optional<Bytes> answerAll(const Bytes& request, std::size_t) {
    // A write is confirmed by its first six bytes, address, function, start and count, under a new
    // CRC.
    if (request[1] == modbus::kWriteMultiple)
        return withCrc(Bytes(request.begin(), request.begin() + 6));
    const std::size_t count = static_cast<std::size_t>(request[4] << 8 | request[5]);
    Bytes reply{request[0], request[1], static_cast<std::uint8_t>(2 * count)};
    for (std::size_t i = 0; i < count; ++i) {
        reply.push_back(i == 0 ? 0x04 : 0x00);
        reply.push_back(i == 0 ? 0x01 : 0x00);
    }
    return withCrc(reply);
}

LinkRig::LinkRig(const std::string& device, LinkOptionsHook hook, std::int16_t port) : port_(port) {
    ensureApplication();
    qputenv(("VORTANMB32_COM" + std::to_string(port)).c_str(), QByteArray::fromStdString(device));
    vortan::LinkOptions options;
    options.appFolder = folder_.path().toStdString();
    options.libraryFolders = {binDir().toStdString()};
    // The hook runs last, so it can replace the folders set above.
    if (hook)
        hook(options);
    link_ = std::make_unique<vortan::LinkObject>(std::move(options));
    link_->findChild<QTimer*>("pollTimer")->stop();
}

LinkRig::~LinkRig() = default;

void LinkRig::connect(std::int16_t address, std::int32_t speed) {
    if (!link_->SetCommsParameters(port_, speed, address))
        throw std::runtime_error("cannot open the test line: " + link_->StatusMessage());
}

std::filesystem::path LinkRig::logPath() const {
    return folder_.path().toStdString() + "/Tesmark.log";
}

std::string LinkRig::logText() const {
    // Frame lines wait in memory until a batch is written; a test reads them all.
    link_->Log().Flush();
    std::ifstream file(logPath(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace linktest
