// How a memory block (a window write or read) that failed is tried again until it goes
// through: a lost port is reopened by the work itself, a cancel counts or is refused as the
// work requires, and attempts that fail at once are spaced out instead of spinning.
#pragma once

#include "exchange_outcome.h"
#include "link_error.h"
#include "modbus_transaction.h"
#include "operation_host.h"

#include <optional>
#include <string_view>
#include <type_traits>

namespace vortan {

inline constexpr std::string_view kDoNotCancelText = "Do not cancel - unrecoverable operation";
inline constexpr std::string_view kLineLostText = "Line lost - waiting for the drive";

enum class CancelAtRetry {
    // A cancel ends the work at its next failed attempt.
    Always,
    // Writing new firmware: stopping half way leaves the drive without any, so a cancel is
    // refused while the line works, whatever one lost or garbled reply does. Only while the
    // line is down (the port lost, or the same block failing for a while) may the operator
    // give up.
    OnlyWhenLineDown,
};

class BlockRetry {
public:
    // The pauses and the time after which the line counts as down are the line's timings
    // (retryPause, reopenInterval, lineDownSeconds).
    BlockRetry(ModbusLine& line, OperationHost& host, CancelAtRetry cancel)
        : line_(line), host_(host), cancel_(cancel) {}

    // Before each attempt: while the port is lost, reopens it with the line settings in use
    // and returns once it is open again. Says "Line lost" once per outage, not per attempt.
    void AwaitLine();
    // After an attempt that began at attemptStart and failed: the cancel check, the error as
    // a temporary status (unless the failure is one the work expects, as an erase's silence),
    // and the pause.
    enum class Shown { Error, Nothing };
    void Failed(const ServerError& error, double attemptStart, Shown shown = Shown::Error);
    // After the block went through.
    void Succeeded() { firstFailure_.reset(); }
    double Now() const { return line_.Clock().Now(); }

private:
    bool LineDown() const;
    void CheckCancel();

    ModbusLine& line_;
    OperationHost& host_;
    CancelAtRetry cancel_;
    std::optional<double> firstFailure_; // when the block in hand first failed
    std::optional<double> lastReopen_;
    bool lineLostShown_ = false;
};

// Repeats one exchange until it is answered, as a block is, for the steps of an operation that
// has touched the drive's flash and must not give up while the line is down: the port is
// reopened while it is lost, a lost exchange or a busy refusal (not executed) is tried again
// after the pause, and a cancel counts as `retry` allows. Any other refusal passes on, for the
// caller to judge. Returns what the exchange returns.
template <typename Exchange> auto UntilAnswered(BlockRetry& retry, Exchange&& exchange) {
    for (;;) {
        retry.AwaitLine();
        const double attemptStart = retry.Now();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Exchange>>) {
                exchange();
                retry.Succeeded();
                return;
            } else {
                auto answer = exchange();
                retry.Succeeded();
                return answer;
            }
        } catch (const ServerError& e) {
            if (!e.lost() && !RefusedAsBusy(e))
                throw;
            retry.Failed(e, attemptStart);
        }
    }
}

} // namespace vortan
