// Errors raised inside the link server. Every error carries a number and a text; the
// link server's own errors have 0x8004 in the high 16 bits and their code in the low 16,
// errors of the platform (files, conversions, arithmetic, library loading) keep a small
// number of their own.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vortan {

// What an exchange with the drive came to when it did not end answered: the drive refused the
// request (an exception answer, which names the exception) or the exchange was lost (no answer,
// a bad CRC, a foreign or garbled reply, a reply of the wrong length, the port gone). Errors
// that did not come from the line (a file, a cancel, a caller's mistake) carry neither.
enum class LineOutcome : std::uint8_t { NotFromLine, Refused, Lost };

class ServerError : public std::runtime_error {
public:
    ServerError(std::int32_t number, const std::string& description)
        : std::runtime_error(description), number_(number) {}
    std::int32_t number() const noexcept { return number_; }
    std::string description() const { return what(); }

    LineOutcome outcome() const noexcept { return outcome_; }
    bool lost() const noexcept { return outcome_ == LineOutcome::Lost; }
    bool refused() const noexcept { return outcome_ == LineOutcome::Refused; }
    // The drive's exception code of a refusal; 0 otherwise.
    std::uint8_t exceptionCode() const noexcept { return exceptionCode_; }
    // Only the transaction and the channel mark an error as the line's.
    void markLost() noexcept {
        outcome_ = LineOutcome::Lost;
        exceptionCode_ = 0;
    }
    void markRefused(std::uint8_t exceptionCode) noexcept {
        outcome_ = LineOutcome::Refused;
        exceptionCode_ = exceptionCode;
    }

private:
    std::int32_t number_;
    LineOutcome outcome_ = LineOutcome::NotFromLine;
    std::uint8_t exceptionCode_ = 0;
};

inline constexpr std::int32_t kLinkErrorBase = static_cast<std::int32_t>(0x80040000U);

// One of the link error table's codes (error 12 is "Cancelled").
class LinkError : public ServerError {
public:
    explicit LinkError(int code); // description from the table
    LinkError(int code, const std::string& description);
    // The table's text with a detail after it ("Section not found - main").
    static LinkError WithDetail(int code, std::string_view detail);
    int code() const noexcept { return number() - kLinkErrorBase; }
    // A lost exchange: the link error of that code (time-out, CRC, ...), marked lost.
    static LinkError Lost(int code);
    static LinkError Lost(int code, const std::string& description);
    // The drive's exception answer: errors 1, 2, 3, 6 and 7 for the codes they name, error 34
    // with the code after it for any other; marked refused with the code.
    static LinkError Refused(std::uint8_t exceptionCode);
};

// Whether e is the link error of this code.
bool IsLinkError(const ServerError& e, int code);

// The fixed description of a link error code; empty for a code the table does not use.
std::string linkErrorText(int code);

// Link error codes used by name in the code.
namespace err {
inline constexpr int IllegalFunction = 1;
inline constexpr int IllegalDataAddress = 2;
inline constexpr int IllegalDataValue = 3;
inline constexpr int Timeout = 4;
inline constexpr int CrcError = 5;
inline constexpr int Busy = 6;
inline constexpr int NegativeAcknowledge = 7;
inline constexpr int IllegalModbusAddress = 8;
inline constexpr int PortNotOpen = 9;
inline constexpr int NotEnoughData = 10;
inline constexpr int NoSystemNames = 11;
inline constexpr int Cancelled = 12;
inline constexpr int StartNotAllocatable = 13;
inline constexpr int FlashFull = 14;
inline constexpr int SectionNotFound = 15;  // followed by the name
inline constexpr int VariableNotFound = 16; // followed by the name
inline constexpr int BlockNotFound = 17;    // followed by the name
inline constexpr int OddLength = 19;
inline constexpr int InvalidHexFile = 20;
inline constexpr int IncompatibleHardware = 21;
inline constexpr int InvalidProgramFile = 22;
inline constexpr int FileNotFound = 23;
inline constexpr int WrongDriveType = 24;
inline constexpr int RamFull = 25;
inline constexpr int EepromFull = 26;
inline constexpr int BootloadNotPossible = 30;
inline constexpr int InvalidSystemVariableName = 31; // followed by the name
inline constexpr int FunctionMismatch = 32;
inline constexpr int DatafileCorrupt = 33;
inline constexpr int UnknownException = 34;         // followed by the exception code
inline constexpr int EraseNotConfirmed = 35;        // the drive took erase commands for 10 s
inline constexpr int BootstrapFileUnusable = 36;    // followed by the reason
inline constexpr int NoSystemCodeFileName = 37;     // followed by the drive type number
inline constexpr int SystemCodeEndBeyondFlash = 38; // followed by the end the drive holds
inline constexpr int SectionTooLarge = 39;          // followed by the section name
inline constexpr int VerifyFailed = 40;             // followed by where and what differs
inline constexpr int NotAnsweringAfterDownload = 41;
inline constexpr int DownloadEndRefused = 42; // followed by " - " and the exception's text
inline constexpr int UnableToOpenPort = 539;
inline constexpr int PortOutOfRange = 540;
inline constexpr int OpenPortBeforeReading = 541;
} // namespace err

// Errors of the platform, with fixed numbers and plain English texts.
class PlatformError : public ServerError {
public:
    using ServerError::ServerError;
};

namespace platform {
inline constexpr std::int32_t InvalidArgument = 5;      // "Invalid procedure call or argument"
inline constexpr std::int32_t Overflow = 6;             // "Overflow"
inline constexpr std::int32_t OutOfMemory = 7;          // "Out of memory"
inline constexpr std::int32_t Subscript = 9;            // "Subscript out of range"
inline constexpr std::int32_t DivisionByZero = 11;      // "Division by zero"
inline constexpr std::int32_t TypeMismatch = 13;        // "Type mismatch"
inline constexpr std::int32_t LibraryNotLoaded = 48;    // "Error in loading library: ..."
inline constexpr std::int32_t FileNotFound = 53;        // "File not found"
inline constexpr std::int32_t FileAccess = 75;          // "Path/File access error"
inline constexpr std::int32_t PathNotFound = 76;        // "Path not found"
inline constexpr std::int32_t EntryPointNotFound = 453; // "Library function not found: ..."

// The standard text of a platform number ("Overflow", ...); a generic text otherwise.
std::string text(std::int32_t number);
PlatformError error(std::int32_t number);                            // standard text
PlatformError error(std::int32_t number, const std::string& detail); // text + ": " + detail
// The whole number value as 32 bits; the overflow error outside that range (NaN included).
std::int32_t ToInt32(double value);
} // namespace platform

} // namespace vortan
