// The rules a whole HEX file must meet before any of it goes to a drive, checked line by line
// as the file is read, and the bytes each data record puts where. The same check runs over
// the file before the drive is touched and again while it is sent, so what is sent is what
// was checked. Plain C++, no I/O.
#pragma once

#include "hex_lines.h"
#include "hex_record.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace vortan {

struct HexFileRules {
    bool headerLine = false;      // line 1 is a system code header line, not a record
    bool endRecord = false;       // an end record must close the file
    bool data = false;            // at least one data byte
    std::uint64_t addressEnd = 0; // every data byte lies below this address; 0 for anywhere
};

// A system code file: header, data, end record, and nothing beyond the flash the read-back
// reads, so that no address wraps into another page.
inline constexpr HexFileRules kSystemCodeFileRules{true, true, true, 0x40000};
// "Bootstrp.hex": records only; its loader image takes what falls into its window.
inline constexpr HexFileRules kBootstrapFileRules{};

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
    HexFileRules rules_;
    std::string header_;
    HexRecord record_;
    std::uint32_t base_ = 0;
    std::int64_t lines_ = 0;
    std::uint64_t dataBytes_ = 0;
    bool ended_ = false;
};

} // namespace vortan
