// Reading the drive's memory at the download speed. At 9600 bit/s a whole flash takes some
// 8000 window reads, minutes on the line; when the operator's speed is 9600 (the one other
// speed the drive documents, so the drive can be put back to it) the read moves drive and PC
// to the fastest speed the drive takes, exactly as a download does, and puts both back when it
// ends, whatever way it ends.
#pragma once

#include "system_code_context.h"

namespace vortan {

class ReadSpeed {
public:
    explicit ReadSpeed(SystemCodeContext& context) : c_(context) {}
    ReadSpeed(const ReadSpeed&) = delete;
    ReadSpeed& operator=(const ReadSpeed&) = delete;

    // Moves to the download speed when the operator's speed allows it; a drive without the
    // speed register, or another operator speed, stays where it is.
    void Raise();
    // Tells the drive to go back to the operator's speed (answered still at the fast one) and
    // puts the PC's line back. A drive that does not hear it is left to the polls, which find
    // it at the download speed. Never throws.
    void Restore() noexcept;

private:
    SystemCodeContext& c_;
    bool raised_ = false;
};

} // namespace vortan
