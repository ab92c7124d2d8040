/*
 * Keeps a single port handle, -1 while closed, and passes bytes between its callers and the serial
 * line library through it. OpenChannel and CloseChannel are the two places that change the handle;
 * the public calls build on them, and both raise generation_ so that a waiter notices the change.
 * A short write ends in DeviceLost, which closes the port, notes that it is wanted open again and
 * throws. PortOpen withdraws that wish, and Reopen restores it when its attempt fails.
 */
#include "serial_channel.h"

#include "link_error.h"

#include <algorithm>
#include <limits>
#include <poll.h>

namespace vortan {

namespace {

constexpr char kNoPortChosen[] = "no port chosen";

// The zero time-out makes poll answer at once. POLLHUP and POLLERR are reported even though only
// POLLOUT is asked for; a poll that fails or finds nothing counts as not hung up.
bool HungUpForWriting(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

} // namespace

std::string ToText(const vortanmb32::LineSettings& settings) {
    using vortanmb32::Parity;
    const char parity = settings.parity == Parity::Odd    ? 'o'
                        : settings.parity == Parity::Even ? 'e'
                                                          : 'n';
    return std::to_string(settings.baud) + ',' + parity + ',' + std::to_string(settings.dataBits) +
           ',' + (settings.twoStopBits ? '2' : '1');
}

SerialChannel::SerialChannel(std::vector<std::filesystem::path> libraryFolders)
    : library_(std::move(libraryFolders)) {}

SerialChannel::~SerialChannel() {
    // Closing runs the observer and may bind CLOSESERIAL for the first time, so it can throw; an
    // exception leaving a destructor would end the program.
    try {
        CloseChannel();
    } catch (...) { // a library that cannot be bound has no port open
    }
}

void SerialChannel::CommPort(std::int32_t port) {
    if (port < 1 || port > kHighestPort)
        throw LinkError(err::PortOutOfRange);
    CommPort_ = port;
}

void SerialChannel::PortOpen(bool openport) {
    // Cleared before the attempt, so an explicit open or close overrides an earlier loss; Reopen
    // sets it again itself when the attempt fails.
    ReopenWanted_ = false;
    if (!openport) {
        CloseChannel();
        return;
    }
    OpenChannel();
    // OpenChannel tells of a refused port through the handle, not by throwing, so the error text
    // is put together here.
    if (PortHandle_ == -1)
        throw LinkError(err::UnableToOpenPort, linkErrorText(err::UnableToOpenPort) + " - " +
                                                   (PortChosen() ? OpenFailure_ : kNoPortChosen));
}

void SerialChannel::LineLost() {
    CloseChannel();
    ReopenWanted_ = true;
}

void SerialChannel::DeviceLost(std::string_view reason) {
    LineLost();
    // Closing leaves Device_ as the last open set it, so the device can still be named after
    // LineLost.
    throw LinkError::Lost(err::PortNotOpen, linkErrorText(err::PortNotOpen) + " - " + Device_ +
                                                ": " + std::string(reason));
}

void SerialChannel::NotOpen() const {
    if (PortChosen())
        throw LinkError::Lost(err::PortNotOpen);
    throw LinkError::Lost(err::PortNotOpen,
                          linkErrorText(err::PortNotOpen) + " - " + kNoPortChosen);
}

void SerialChannel::Reopen() {
    try {
        PortOpen(true);
    } catch (const ServerError&) {
        ReopenWanted_ = true;
        throw;
    }
}

void SerialChannel::OpenChannel() {
    // The old descriptor is closed first; otherwise it would be overwritten below and stay open
    // with nobody holding its number.
    if (PortHandle_ != -1)
        CloseChannel();
    // Counted before the library is called, so an attempt that throws because the library cannot
    // be bound counts too.
    ++openAttempts_;
    PortHandle_ = library_.INITSERIAL(CommPort_, static_cast<std::int32_t>(Settings_.baud),
                                      static_cast<std::int32_t>(Settings_.dataBits),
                                      Settings_.twoStopBits ? 2 : 1,
                                      vortanmb32::parityArgument(Settings_.parity));
    // The library's own words: it knows the device it tried and what the system answered.
    const std::string report = library_.PORT_OPEN_REPORT();
    Device_ = library_.PORT_DEVICE(CommPort_);
    // Every negative answer becomes -1, because the rest of the class compares with -1 alone.
    if (PortHandle_ < 0) {
        PortHandle_ = -1;
        OpenFailure_ = report;
    }
    // A failed attempt counts as well. Reopening an open port adds two: one in CloseChannel and
    // one here.
    ++generation_;
    Report(PortHandle_ != -1 ? report : std::string());
}

void SerialChannel::Report(const std::string& openReport) {
    if (!reportObserver_)
        return;
    if (!openReport.empty())
        reportObserver_("COM " + std::to_string(CommPort_) + " - " + openReport);
    // Told once, and again when they change: a port reopened every poll must not repeat them.
    std::string problems = library_.PORT_MAP_PROBLEMS();
    if (problems == MapProblems_)
        return;
    MapProblems_ = std::move(problems);
    // Cuts the text at each line break: "a\nbc" gives "a" with start moving to 2, then "bc", as
    // find returns npos and min turns it into the size 4; start becomes 5 and the loop ends.
    for (std::size_t start = 0; start < MapProblems_.size();) {
        const std::size_t end = std::min(MapProblems_.find('\n', start), MapProblems_.size());
        reportObserver_("Port map - " + MapProblems_.substr(start, end - start));
        start = end + 1;
    }
}

void SerialChannel::CloseChannel() {
    if (PortHandle_ == -1)
        return;
    // Called while the handle is still valid, so a waiter can drop the descriptor before the
    // system may give its number to something else.
    if (closeObserver_)
        closeObserver_();
    // The object already counts as closed when the library is called, so a throw from CLOSESERIAL
    // cannot leave a handle here to be closed twice.
    const std::int32_t handle = PortHandle_;
    PortHandle_ = -1;
    ++generation_;
    library_.CLOSESERIAL(handle);
}

void SerialChannel::FlushCombuffer() {
    if (PortHandle_ != -1)
        library_.FLUSHCOMM(PortHandle_);
}

void SerialChannel::OutputChar(std::span<const std::uint8_t> outData) {
    if (outData.empty())
        throw platform::error(platform::Subscript);
    // One call takes at most 32767 bytes; a longer span is refused whole, before anything is
    // written.
    if (outData.size() > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()))
        throw platform::error(platform::Overflow);
    if (PortHandle_ == -1)
        NotOpen();
    // Bytes the port did not take never reach the drive: the exchange is lost now, not at the
    // reply's time-out, and the port is wanted open again.
    const auto count = static_cast<std::int32_t>(outData.size());
    // A partly taken block counts as a loss too. The hang-up test is evaluated as an argument, so
    // it polls the descriptor before DeviceLost closes it.
    if (library_.WRITECOMM(PortHandle_, outData.data(), count) != count)
        DeviceLost(HungUpForWriting(PortHandle_) ? kDeviceHungUp
                                                 : "the port did not take the bytes written");
}

bool SerialChannel::InputByte(std::uint8_t& dataByte) {
    if (PortHandle_ == -1)
        throw LinkError(err::OpenPortBeforeReading);
    std::int32_t c = 0;
    // A nonzero answer means no byte was delivered, and dataByte keeps its old value.
    if (library_.GET_CHAR(PortHandle_, &c) != 0)
        return false;
    dataByte = static_cast<std::uint8_t>(c);
    return true;
}

std::size_t SerialChannel::InputBytes(std::span<std::uint8_t> into) {
    if (PortHandle_ == -1)
        throw LinkError(err::OpenPortBeforeReading);
    // Limited first, so that a huge span cannot turn into a negative count in the cast.
    const std::int32_t count = static_cast<std::int32_t>(
        std::min<std::size_t>(into.size(), std::numeric_limits<std::int32_t>::max()));
    const std::int32_t taken = library_.GET_CHARS(PortHandle_, into.data(), count);
    return taken > 0 ? static_cast<std::size_t>(taken) : 0;
}

double SerialChannel::LineSeconds(std::size_t characters) const {
    if (Settings_.baud == 0)
        return 0;
    // One start bit, the data bits, an optional parity bit and the stop bits. With 8 data bits,
    // parity and one stop bit that is 11 bits, so 10 characters at 9600 baud take 110 / 9600,
    // about 0.0115 seconds.
    const std::uint32_t bits = 1 + Settings_.dataBits +
                               (Settings_.parity != vortanmb32::Parity::None ? 1 : 0) +
                               (Settings_.twoStopBits ? 2 : 1);
    return static_cast<double>(characters) * bits / Settings_.baud;
}

bool SerialChannel::OutBufferEmpty() {
    return library_.OUTPUT_GONE(PortHandle_) != 0;
}

} // namespace vortan
