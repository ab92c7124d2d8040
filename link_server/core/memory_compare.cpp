/*
 * Counts the bytes of a read-back that differ from what was written and words the first as an
 * error. Count and text carry over between Compare calls, so one object can check memory piece by
 * piece.
 */
#include "memory_compare.h"

#include <cstdio>

namespace vortan {

void MemoryComparison::Compare(std::uint32_t address, std::span<const std::uint8_t> wrote,
                               std::span<const std::uint8_t> held) {
    for (std::size_t i = 0; i < wrote.size(); ++i) {
        const bool present = i < held.size();
        if (present && held[i] == wrote[i])
            continue;
        // Counted before the exit below, so later differences still reach the total.
        ++differing_;
        if (first_)
            continue;
        char text[64];
        if (present)
            std::snprintf(text, sizeof text, "%05X: wrote %02X, drive holds %02X",
                          static_cast<unsigned>(address + i), wrote[i], held[i]);
        else
            std::snprintf(text, sizeof text, "%05X: wrote %02X, drive gave nothing",
                          static_cast<unsigned>(address + i), wrote[i]);
        first_ = text;
    }
}

std::optional<LinkError> MemoryComparison::Failure() const {
    if (!first_)
        return std::nullopt;
    return LinkError::WithDetail(err::VerifyFailed, *first_);
}

} // namespace vortan
