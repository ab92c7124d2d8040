// What a download sends and then reads back: the data bytes of a checked system code file,
// held whole before the drive is touched, so that the file is read once and what was
// checked is what is sent. Plain C++.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vortan {

class DownloadImage {
public:
    // The flash the download checks every data byte against: 0 to 0x3FFFF. Every address is
    // held once, so the image holds at most this many bytes.
    static constexpr std::uint32_t kFlashSize = 0x40000;

    // The bytes of one data record at their address, in the file's order. A byte for an
    // address given before is left out: the file check has refused another value there.
    // Bytes beyond the flash are not kept (the file check refuses them).
    void Add(std::uint64_t address, std::span<const std::uint8_t> bytes);

    // Bytes at consecutive addresses, from one record.
    struct Piece {
        std::uint32_t address = 0;
        std::span<const std::uint8_t> bytes; // valid while the image lives
    };
    // What to send, in the file's order: each record's new bytes, one piece or more.
    std::vector<Piece> Pieces() const;

    struct Run {
        std::uint32_t address = 0;
        std::vector<std::uint8_t> bytes;

        bool operator==(const Run&) const = default;
    };
    // The written addresses as runs of consecutive bytes, lowest first.
    std::vector<Run> Runs() const;
    std::uint64_t Size() const { return written_; }

private:
    struct Span {
        std::uint32_t address;
        std::uint32_t size;
    };

    std::vector<std::uint8_t> bytes_;
    std::vector<bool> taken_;
    std::vector<Span> order_;
    std::uint64_t written_ = 0;
};

} // namespace vortan
