/*
 * Turns error codes into texts and builds the exceptions that carry both. Link errors take their
 * text from one table and add kLinkErrorBase to their code, while platform errors keep their plain
 * number. The static builders first construct the error, then mark what became of the exchange,
 * because a new error starts out as not coming from the line.
 */
#include "link_error.h"

#include <array>
#include <limits>
#include <utility>

namespace vortan {

namespace {

// The array size must equal the number of rows: a missing row would leave a pair of 0 and a null
// text, which a lookup of code 0 would turn into a string. Texts that end in a space or in "0x"
// are made to have a detail put directly after them.
constexpr std::array<std::pair<int, const char*>, 41> kLinkErrors{{
    {1, "Drive reports error - Illegal modbus function"},
    {2, "Drive reports error - Illegal data address"},
    {3, "Drive reports error - Illegal data value"},
    {4, "Modbus timeout"},
    {5, "Modbus CRC error"},
    {6, "Drive reports error - Busy, reject message"},
    {7, "Drive reports error - Negative acknowledge"},
    {8, "Illegal Modbus Address"},
    {9, "COM port not open"},
    {10, "Not enough data to transmit"},
    {11, "Error getting system names"},
    {12, "Cancelled"},
    {13, "Unable to allocate a 'START' section"},
    {14, "Unable to fit program into FLASH"},
    {15, "Section not found - "},
    {16, "Variable not found - "},
    {17, "Block not found - "},
    {19, "Odd length modbus data illegal"},
    {20, "Invalid hex file"},
    {21, "Incompatible hardware version"},
    {22, "Invalid QLO file"},
    {23, "File not found"},
    {24, "Wrong Drive Type"},
    {25, "Unable to fit program into RAM"},
    {26, "Unable to fit program into EEPROM"},
    {30, "Bootload Not Possible, Set Tesmark Address to 10 in Comms Setup Tab"},
    {31, "Invalid System Variable Name - "},
    {32, "Function mismatch detected"},
    {33, "Datafile corrupt"},
    {34, "Drive reports error - Exception code "},
    {35, "Flash erase not confirmed by the drive"},
    {36, "Bootstrap loader file not usable - "},
    {37, "No system code file for drive type "},
    {38, "The drive reports no system code - load system code first - "},
    {39, "Section too large - "},
    {40, "Verify failed at 0x"},
    {41, "Drive not answering after the download - not verified"},
    {42, "The drive refused the end of the download"},
    {539, "Unable to open Comm Port"},
    {540, "Comm Port out of range"},
    {541, "Open Comm Port before reading"},
}};

} // namespace

std::string linkErrorText(int code) {
    for (const auto& [n, text] : kLinkErrors)
        if (n == code)
            return text;
    return {};
}

LinkError::LinkError(int code) : LinkError(code, linkErrorText(code)) {}

// Code 20 gives number 0x80040014, which is negative as a signed 32-bit value; code() subtracts
// the base again to get 20.
LinkError::LinkError(int code, const std::string& description)
    : ServerError(kLinkErrorBase + code, description) {}

// No separator is inserted, so one that the table's text lacks has to be at the start of detail.
LinkError LinkError::WithDetail(int code, std::string_view detail) {
    std::string text = linkErrorText(code);
    text.append(detail);
    return LinkError(code, text);
}

LinkError LinkError::Lost(int code) {
    return Lost(code, linkErrorText(code));
}

LinkError LinkError::Lost(int code, const std::string& description) {
    LinkError error(code, description);
    error.markLost();
    return error;
}

LinkError LinkError::Refused(std::uint8_t exceptionCode) {
    int code = 0;
    // Exceptions 4 and 5 are left out on purpose of the direct mapping, since those codes in the
    // table mean a time-out and a CRC error, not an answer from the drive. Exception 4 therefore
    // becomes error 34 with the text "Drive reports error - Exception code 4", and exceptionCode()
    // still returns 4.
    switch (exceptionCode) {
    case 1:
    case 2:
    case 3:
    case 6:
    case 7:
        code = exceptionCode; // the table's codes 1 to 7 are the exceptions' own numbers
        break;
    default:
        break;
    }
    LinkError error = code != 0 ? LinkError(code)
                                : WithDetail(err::UnknownException, std::to_string(exceptionCode));
    error.markRefused(exceptionCode);
    return error;
}

bool IsLinkError(const ServerError& e, int code) {
    return e.number() == kLinkErrorBase + code;
}

namespace platform {

// The range test is written as a negated "inside" so that NaN, for which every comparison is
// false, also raises the overflow error. The cast drops a fraction: 2.9 gives 2.
std::int32_t ToInt32(double value) {
    if (!(value >= std::numeric_limits<std::int32_t>::min() &&
          value <= std::numeric_limits<std::int32_t>::max()))
        throw error(Overflow);
    return static_cast<std::int32_t>(value);
}

std::string text(std::int32_t number) {
    switch (number) {
    case InvalidArgument:
        return "Invalid procedure call or argument";
    case Overflow:
        return "Overflow";
    case OutOfMemory:
        return "Out of memory";
    case Subscript:
        return "Subscript out of range";
    case DivisionByZero:
        return "Division by zero";
    case TypeMismatch:
        return "Type mismatch";
    case LibraryNotLoaded:
        return "Error in loading library";
    case FileNotFound:
        return "File not found";
    case FileAccess:
        return "Path/File access error";
    case PathNotFound:
        return "Path not found";
    case EntryPointNotFound:
        return "Library function not found";
    default:
        return "Application-defined or object-defined error";
    }
}

PlatformError error(std::int32_t number) {
    return PlatformError(number, text(number));
}

// The number selects the fixed text and the detail only extends it, so callers can still tell
// errors apart by number().
PlatformError error(std::int32_t number, const std::string& detail) {
    return PlatformError(number, text(number) + ": " + detail);
}

} // namespace platform

} // namespace vortan
