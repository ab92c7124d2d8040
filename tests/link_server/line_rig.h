// In-process rigs for the link server's tests: a link object on a real pseudo-terminal
// through the real serial line library, and a drive played by hand on the far end.
#pragma once

#include "link_error.h"
#include "link_object.h"
#include "server_fixture.h"

#include <QSignalSpy>
#include <QSocketNotifier>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace linktest {

using Bytes = std::vector<std::uint8_t>;

// The number of the server error that f throws; 0 when it returns.
template <typename F> std::int32_t errorNumber(F&& f) {
    try {
        f();
    } catch (const vortan::ServerError& e) {
        return e.number();
    }
    return 0;
}

constexpr std::int32_t linkError(int code) {
    return vortan::kLinkErrorBase + code;
}

// Appends the Modbus CRC.
Bytes withCrc(Bytes frame);

// Texts joined by append: GCC 12 warns falsely of overlap on "literal" + std::string.
template <typename... Parts> std::string join(const Parts&... parts) {
    std::string text;
    (text.append(parts), ...);
    return text;
}

// n bytes of data that differ from seed to seed and along the run, across 256-byte pages too.
Bytes pattern(std::size_t n, std::uint8_t seed);

// The whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Starts an operation of the link (operation returns whether the link took it) and waits up
// to timeoutMs for its end; the link's Status() then. Throws when it is refused or never ends.
std::int32_t runOperation(vortan::LinkObject& link,
                          const std::function<bool(vortan::LinkObject&)>& operation, int timeoutMs);

// The first argument of every signal a spy caught, as text (status lines, say).
QStringList spiedTexts(const QSignalSpy& spy);

// Reads whole requests from a pty master while the link waits in its event loop and answers
// each with what `respond` returns (nothing: the request goes unanswered).
class ScriptedDrive : public QObject {
public:
    using Responder = std::function<std::optional<Bytes>(const Bytes& request, std::size_t index)>;

    ScriptedDrive(int masterFd, Responder respond);
    const std::vector<Bytes>& requests() const { return requests_; }
    void setResponder(Responder respond) { respond_ = std::move(respond); }

private:
    void readable();

    int fd_;
    Responder respond_;
    QSocketNotifier notifier_;
    Bytes pending_;
    std::vector<Bytes> requests_;
};

// A correct reply to any read (the values 0x0401, 0, 0, ...) or write request.
std::optional<Bytes> answerAll(const Bytes& request, std::size_t index);

using LinkOptionsHook = std::function<void(vortan::LinkOptions&)>;

// A link object built in this process with its timers held, so that the test alone
// decides when the line is used. Its clock and limits are the product's unless the hook sets
// others. Port `port` is `device`; two rigs at once need ports of their own, as the
// serial library shares a port's channel within the process.
class LinkRig {
public:
    explicit LinkRig(const std::string& device, LinkOptionsHook hook = {}, std::int16_t port = 1);
    ~LinkRig();

    vortan::LinkObject& link() { return *link_; }
    vortan::ModbusLine& line() { return link_->Line(); }
    // Opens the rig's port at 9600,e,8,1 for slave address 1.
    void connect(std::int16_t address = 1, std::int32_t speed = 9600);
    std::filesystem::path logPath() const;
    std::string logText() const;
    const QTemporaryDir& folder() const { return folder_; }

private:
    QTemporaryDir folder_;
    std::int16_t port_;
    std::unique_ptr<vortan::LinkObject> link_;
};

} // namespace linktest
