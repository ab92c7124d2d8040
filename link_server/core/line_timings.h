// The limits a link waits for on its drive and line. The defaults are the product's; a test
// shortens the one it is about, so that it never waits out a limit it does not test.
#pragma once

namespace vortan {

struct LineTimings {
    // Silence that ends a reply, counted from the end of the send for the first byte.
    double replySilence = 0.3;
    // A memory block that fails at once is not tried again sooner than this after its attempt
    // began: one reply time-out.
    double retryPause = 0.3;
    // A lost port is tried again about this often.
    double reopenInterval = 1.0;
    // The same block failing this long means the line is down.
    double lineDownSeconds = 5.0;
    // The drive takes erase commands this long before an erase it never reports complete
    // fails.
    double eraseSeconds = 10;
    // How long a drive may take to answer again once it restarts with new code.
    double restartSeconds = 10;
    // The bootstrap loader is sent a wake-up byte this often until it answers.
    double wakeRoundSeconds = 1;
};

} // namespace vortan
