// The rules a whole HEX file must meet before any of it goes to a drive, checked line by line
// as the file is read, and the bytes each data record puts where. The file is read once,
// through this check, into what is sent. Plain C++, no I/O.
#pragma once

#include "drive_map.h"
#include "hex_lines.h"
#include "hex_record.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vortan {

// Addresses first to end - 1; empty when end is not above first.
struct HexAddressWindow {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

struct HexFileRules {
    bool headerLine = false;      // line 1 is a system code header line, not a record
    bool endRecord = false;       // an end record must close the file
    bool data = false;            // at least one data byte
    std::uint64_t addressEnd = 0; // every data byte lies below this address; 0 for anywhere
    // A byte given again in this window must have the value it had: readers disagree on which
    // of two values wins.
    HexAddressWindow oneValue;
};

// A system code file: header, data, end record, and nothing beyond the flash the read-back
// reads, so that no address wraps into another page; one value for every byte of the flash.
inline constexpr HexFileRules kSystemCodeFileRules{true, true, true, 0x40000, {0, 0x40000}};
// "Bootstrp.hex": records only; its loader image takes what falls into its window, and there
// every byte has one value.
inline constexpr HexFileRules kBootstrapFileRules{
    false, false, false, 0, {drive::kBootstrapFirst, drive::kBootstrapLast + 1}};

// Why a file is refused; what() is "line 12: checksum 3A, expected 5F", or the reason alone
// for the file as a whole ("no end record").
class HexFileFault : public std::runtime_error {
public:
    HexFileFault(std::int64_t line, const std::string& reason);
    std::int64_t line() const noexcept { return line_; } // 0 for the file as a whole

private:
    std::int64_t line_;
};

// Bytes of one data record at their address (the base plus the record's offset).
struct HexData {
    std::uint64_t address = 0;
    std::span<const std::uint8_t> bytes; // valid until the next line is taken
};

class HexFileCheck {
public:
    explicit HexFileCheck(const HexFileRules& rules) : rules_(rules) {}

    // Takes the file's next line, in order. The bytes of a data record; nothing for any other
    // line. Throws HexFileFault when the line breaks a rule. Lines that are no records are
    // skipped, whatever they hold.
    std::optional<HexData> Take(const HexLine& line);

    // After the last line: throws HexFileFault when the file as a whole breaks a rule.
    void Finish() const;

    // The kept start of the header line (kHeaderKept characters at most).
    const std::string& HeaderLine() const { return header_; }

private:
    void CheckOneValue(std::int64_t line, std::uint64_t address, std::uint8_t byte);

    HexFileRules rules_;
    std::string header_;
    HexRecord record_;
    std::uint32_t base_ = 0;
    bool segmentBase_ = false; // base_ came from a type 02 record
    std::int64_t lines_ = 0;
    std::uint64_t dataBytes_ = 0;
    bool ended_ = false;
    // For each address of the one-value window: the line that gave its byte (0 for none), and
    // the byte. Filled once a byte lands there.
    std::vector<std::int64_t> givenOn_;
    std::vector<std::uint8_t> given_;
};

} // namespace vortan
