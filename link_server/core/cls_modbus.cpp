/*
 * Drives one serial port through the bound library and keeps its handle, line settings and
 * reports. Port number and settings are only stored when set; they reach the library in
 * OpenChannel(), so a change needs the port opened again. Opening and closing all pass through
 * OpenChannel() and CloseChannel(), which hold PortHandle_ at -1 while the port is closed and
 * raise generation_. LineLost() closes the port but leaves a wish to reopen it, which Reopen()
 * keeps alive until an open succeeds.
 */
#include "cls_modbus.h"

#include "link_error.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vortan {

// Fields count from 1, and one past the last is empty: of "9600,e,8,1", field 2 is "e" and field 5
// is "".
std::string GetField(std::string_view text, int n) {
    for (int i = 1; i < n; ++i) {
        const auto comma = text.find(',');
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return std::string(text.substr(0, text.find(',')));
}

// Reads an optional sign, digits and a fraction between blanks, then rounds: "2.5" gives 2 and
// "3.5" gives 4. The sum is kept in a double so that a long run of digits reaches the range check
// instead of overflowing an integer.
std::int32_t ToLong(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    double value = 0;
    int digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        value = value * 10 + (text[i] - '0');
    if (i < text.size() && text[i] == '.') {
        double scale = 0.1;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
            value += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    // A lone sign or point has no digits, and stopping short of the end means a foreign character,
    // as in "12x".
    if (digits == 0 || i != text.size())
        throw platform::error(platform::TypeMismatch);
    value = std::nearbyint(negative ? -value : value); // the default rounding mode: half to even
    // Must come before the cast, which is undefined for a double outside the integer's range.
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        throw platform::error(platform::Overflow);
    return static_cast<std::int32_t>(value);
}

clsModbus::clsModbus(std::vector<std::filesystem::path> libraryFolders)
    : library_(std::move(libraryFolders)) {}

clsModbus::~clsModbus() {
    // An exception leaving a destructor would end the program.
    try {
        CloseChannel();
    } catch (...) { // a library that cannot be bound has no port open
    }
}

std::string clsModbus::Settings() const {
    // The same form the setter below takes apart: 9600 baud, parity 2, 8 data bits and 1 stop bit
    // give "9600,e,8,1".
    const char* parity = Parity_ == 1 ? "o," : Parity_ == 2 ? "e," : "n,";
    return std::to_string(BaudRate_) + "," + parity + std::to_string(DataBits_) + "," +
           std::to_string(StopBits_);
}

void clsModbus::Settings(std::string_view newSettings) {
    BaudRate_ = ToLong(GetField(newSettings, 1));
    const std::string parity = GetField(newSettings, 2);
    // The match is exact, so any other text, a capital letter included, keeps the parity already
    // set.
    if (parity == "o")
        Parity_ = 1;
    else if (parity == "e")
        Parity_ = 2;
    else if (parity == "n")
        Parity_ = 0;
    DataBits_ = ToLong(GetField(newSettings, 3));
    StopBits_ = ToLong(GetField(newSettings, 4));
}

void clsModbus::CommPort(std::int32_t port) {
    if (port < 1 || port > kHighestPort)
        throw LinkError(err::PortOutOfRange);
    CommPort_ = port;
}

void clsModbus::PortOpen(bool openport) {
    // An explicit open or close ends the wish to reopen; Reopen() sets it again if its own attempt
    // fails.
    ReopenWanted_ = false;
    if (!openport) {
        CloseChannel();
        return;
    }
    OpenChannel();
    if (PortHandle_ == -1)
        throw LinkError(err::UnableToOpenPort,
                        linkErrorText(err::UnableToOpenPort) + " - " +
                            (CommPort_ < 1 ? "no port chosen" : OpenFailure_));
}

void clsModbus::LineLost() {
    CloseChannel();
    ReopenWanted_ = true;
}

void clsModbus::Reopen() {
    try {
        PortOpen(true);
    } catch (const ServerError&) {
        ReopenWanted_ = true;
        throw;
    }
}

void clsModbus::OpenChannel() {
    if (PortHandle_ != -1)
        CloseChannel();
    // Counted before the library is called, so failed attempts count too.
    ++openAttempts_;
    PortHandle_ = library_.INITSERIAL(CommPort_, BaudRate_, DataBits_, StopBits_, Parity_);
    // The library's own words: it knows the device it tried and what the system answered.
    const std::string report = library_.PORT_OPEN_REPORT();
    Device_ = library_.PORT_DEVICE(CommPort_);
    // Every negative result becomes -1, the one value the other methods take for a closed port.
    if (PortHandle_ < 0) {
        PortHandle_ = -1;
        OpenFailure_ = report;
    }
    ++generation_;
    // After a failed open the report is left out here, as PortOpen() puts it in its error, but
    // changed port map problems are still told.
    Report(PortHandle_ != -1 ? report : std::string());
}

void clsModbus::Report(const std::string& openReport) {
    if (!reportObserver_)
        return;
    if (!openReport.empty())
        reportObserver_("COM " + std::to_string(CommPort_) + " - " + openReport);
    // Told once, and again when they change: a port reopened every poll must not repeat them.
    std::string problems = library_.PORT_MAP_PROBLEMS();
    if (problems == MapProblems_)
        return;
    MapProblems_ = std::move(problems);
    for (std::size_t start = 0; start < MapProblems_.size();) {
        // The last line has no newline after it; min() turns the failed search into the end of the
        // text, so "a\nb" is told as "a" and then "b".
        const std::size_t end = std::min(MapProblems_.find('\n', start), MapProblems_.size());
        reportObserver_("Port map - " + MapProblems_.substr(start, end - start));
        start = end + 1;
    }
}

void clsModbus::CloseChannel() {
    if (PortHandle_ == -1)
        return;
    // The observer runs while the handle is still valid. The handle is then cleared before the
    // library call, so the port already counts as closed whatever that call does.
    if (closeObserver_)
        closeObserver_();
    const std::int32_t handle = PortHandle_;
    PortHandle_ = -1;
    ++generation_;
    library_.CLOSESERIAL(handle);
}

void clsModbus::FlushCombuffer() {
    if (PortHandle_ != -1)
        library_.FLUSHCOMM(PortHandle_);
}

void clsModbus::OutputChar(std::span<const std::uint8_t> outData) {
    if (outData.empty())
        throw platform::error(platform::Subscript);
    if (outData.size() > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()))
        throw platform::error(platform::Overflow);
    library_.WRITECOMM(PortHandle_, outData.data(), static_cast<std::int32_t>(outData.size()));
}

bool clsModbus::InputByte(std::uint8_t& dataByte) {
    if (PortHandle_ == -1)
        throw LinkError(err::OpenPortBeforeReading);
    std::int32_t c = 0;
    // Without a new byte, dataByte keeps its old value.
    if (library_.GET_CHAR(PortHandle_, &c) != 0)
        return false;
    dataByte = static_cast<std::uint8_t>(c);
    return true;
}

std::size_t clsModbus::InputBytes(std::span<std::uint8_t> into) {
    if (PortHandle_ == -1)
        throw LinkError(err::OpenPortBeforeReading);
    // The library takes a signed 32-bit count, so a larger span is only filled in part.
    const std::int32_t count = static_cast<std::int32_t>(
        std::min<std::size_t>(into.size(), std::numeric_limits<std::int32_t>::max()));
    const std::int32_t taken = library_.GET_CHARS(PortHandle_, into.data(), count);
    return taken > 0 ? static_cast<std::size_t>(taken) : 0;
}

double clsModbus::LineSeconds(std::size_t characters) const {
    if (BaudRate_ <= 0)
        return 0;
    // One start bit, the data bits, a parity bit if used, and the stop bits. With 8 data bits,
    // even parity and 1 stop bit that is 11, so 100 characters at 9600 baud take about 0.115 s.
    const int bits = 1 + DataBits_ + (Parity_ != 0 ? 1 : 0) + StopBits_;
    return static_cast<double>(characters) * bits / BaudRate_;
}

bool clsModbus::OutBufferEmpty() {
    return library_.OUTPUT_GONE(PortHandle_) != 0;
}

} // namespace vortan
