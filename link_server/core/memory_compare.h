// Comparing what was written to the drive's memory with what a read-back found there: the
// first difference for the operator, the count of them for the log. Plain C++.
#pragma once

#include "link_error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vortan {

// The status while what was written is read back and compared.
inline constexpr std::string_view kVerifyingStatus = "Verifying";

class MemoryComparison {
public:
    // wrote[i] went to address + i; held[i] is what the drive holds there now (missing bytes
    // count as differing).
    void Compare(std::uint32_t address, std::span<const std::uint8_t> wrote,
                 std::span<const std::uint8_t> held);

    std::uint64_t Differing() const { return differing_; }
    // "Verify failed at 0x" + the first differing address in five hex digits + ": wrote " +
    // the byte + ", drive holds " + the byte (error 40), or nothing when all matched.
    std::optional<LinkError> Failure() const;

private:
    std::uint64_t differing_ = 0;
    std::optional<std::string> first_;
};

} // namespace vortan
