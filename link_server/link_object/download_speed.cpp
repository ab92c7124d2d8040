#include "download_speed.h"

#include "block_retry.h"
#include "drive_map.h"
#include "exchange_outcome.h"
#include "line_reopen.h"
#include "modbus_rtu.h"

#include <chrono>
#include <optional>
#include <thread>

namespace vortan {

namespace {

// Speed writes at the old speed whose answers are all lost before the line error passes on.
constexpr int kSpeedWrites = 3;
// How long the drive needs back at the old speed after it could not follow a new one.
constexpr double kSettleSeconds = 1;

enum class SpeedAnswer {
    Taken,        // answered at the old speed: the drive listens at the new one now
    TakenAtSpeed, // its answer lost, but the drive answers at the new speed: the PC is there
    Lacking,      // exception 2: no speed register, the speed stays
};

class SpeedSwitch {
public:
    SpeedSwitch(DownloadSpeedContext& c, const vortanmb32::LineSettings& saved, LineWait wait)
        : c_(c), saved_(saved), wait_(wait),
          retry_(c.line, c.host,
                 wait == LineWait::Await ? CancelAtRetry::OnlyWhenLineDown
                                         : CancelAtRetry::Always) {}

    void Run() {
        c_.registers.BlockSize = 240;
        for (const drive::SpeedRow& row : drive::kSpeedTable) {
            const std::string speed = std::to_string(row.speed);
            c_.host.ReportStatus("Trying " + speed, false);
            const SpeedAnswer answer = WriteSpeed(row);
            if (answer == SpeedAnswer::Lacking) {
                // A drive without the speed register stays at its speed and takes small blocks.
                c_.registers.BlockSize = 32;
                return;
            }
            if (static_cast<std::int32_t>(saved_.baud) != row.speed)
                c_.driveLeftAtDownloadSpeed = true;
            if (answer == SpeedAnswer::TakenAtSpeed) {
                Confirm(row);
                return;
            }
            MoveTo(row.speed);
            const double start = c_.line.Clock().Now();
            if (TestSpeed()) {
                Confirm(row);
                return;
            }
            ReopenLine(c_.line, saved_, ReopenFailure::Log);
            c_.line.Log().LogString2File("Failed - restoring " + ToText(saved_));
            Settle(start);
            // Where the line may have failed rather than the drive, the drive is looked for at
            // both speeds before the next row is tried.
            if (FoundAtNewSpeed(row)) {
                Confirm(row);
                return;
            }
        }
    }

private:
    // Said once more at the new speed, where a repeat is harmless.
    void Confirm(const drive::SpeedRow& row) {
        const std::int32_t value[] = {row.value};
        if (wait_ == LineWait::Await)
            UntilAnswered(retry_,
                          [&] { c_.registers.WriteRegisters(drive::kSpeedRegister, value); });
        else
            c_.registers.WriteRegisters(drive::kSpeedRegister, value);
    }

    void MoveTo(std::int32_t speed) {
        ReopenLine(c_.line, DriveLine(speed), ReopenFailure::Log);
        c_.line.Log().LogString2File("Trying Baudrate " + std::to_string(speed));
    }

    void Settle(double start) {
        // The drive needs a moment back at the old speed; nothing else runs meanwhile.
        LineClock& clock = c_.line.Clock();
        while (!clock.TimedOut(start, kSettleSeconds))
            std::this_thread::sleep_for(std::chrono::duration<double>(
                std::max(clock.Remaining(start, kSettleSeconds), 0.001)));
    }

    // The test write of the memory pointer at the speed the PC is at now; the failure, if any.
    std::optional<ServerError> TestFailure() {
        try {
            const std::int32_t pointer[] = {0, 0};
            c_.registers.WriteRegisters(drive::kMemoryPointerRegister, pointer);
            return std::nullopt;
        } catch (const ServerError& e) {
            return e;
        }
    }
    bool TestSpeed() { return !TestFailure(); }

    // After a failed test of the new speed: true when the drive answers at the new speed (the
    // PC is there), false when it answers at the old one (it could not follow) or, unless the
    // line is awaited, at neither after one look at each (the PC is back at the old one).
    bool FoundAtNewSpeed(const drive::SpeedRow& row) {
        for (;;) {
            if (wait_ == LineWait::Await)
                retry_.AwaitLine();
            const double attemptStart = retry_.Now();
            const std::optional<ServerError> atOld = TestFailure();
            if (!atOld) {
                retry_.Succeeded();
                return false;
            }
            MoveTo(row.speed);
            if (TestSpeed()) {
                retry_.Succeeded();
                return true;
            }
            ReopenLine(c_.line, saved_, ReopenFailure::Log);
            if (wait_ == LineWait::FailAtOnce)
                return false;
            retry_.Failed(*atOld, attemptStart);
        }
    }

    // The speed register written at the old speed. Its answer decides; when the answer is lost
    // the new speed is tested first, and only when the drive is not there is the write
    // repeated at the old one.
    SpeedAnswer WriteSpeed(const drive::SpeedRow& row) {
        const bool otherSpeed = static_cast<std::int32_t>(saved_.baud) != row.speed;
        for (int writes = 1;; ++writes) {
            if (wait_ == LineWait::Await)
                retry_.AwaitLine();
            const double attemptStart = retry_.Now();
            try {
                c_.registers.WriteRegisterOnce(drive::kSpeedRegister, row.value);
                retry_.Succeeded();
                return SpeedAnswer::Taken;
            } catch (const ServerError& e) {
                if (LacksRegister(e))
                    return SpeedAnswer::Lacking;
                // Busy means not executed: asked again where the line is awaited.
                if (!e.lost() && !(RefusedAsBusy(e) && wait_ == LineWait::Await))
                    throw;
                if (e.lost() && otherSpeed) {
                    c_.driveLeftAtDownloadSpeed = true;
                    MoveTo(row.speed);
                    if (TestSpeed()) {
                        c_.line.Log().LogString2File(
                            "Speed write answer lost - the drive answers at " +
                            std::to_string(row.speed));
                        retry_.Succeeded();
                        return SpeedAnswer::TakenAtSpeed;
                    }
                    ReopenLine(c_.line, saved_, ReopenFailure::Log);
                    c_.line.Log().LogString2File("Speed write answer lost - the drive is not at " +
                                                 std::to_string(row.speed) +
                                                 ", writing it again at " + ToText(saved_));
                }
                if (wait_ == LineWait::FailAtOnce) {
                    if (writes >= kSpeedWrites)
                        throw;
                    continue;
                }
                retry_.Failed(e, attemptStart);
            }
        }
    }

    DownloadSpeedContext& c_;
    const vortanmb32::LineSettings saved_;
    const LineWait wait_;
    BlockRetry retry_;
};

} // namespace

void SwitchToDownloadSpeed(DownloadSpeedContext& c, const vortanmb32::LineSettings& saved,
                           LineWait wait) {
    SpeedSwitch(c, saved, wait).Run();
}

} // namespace vortan
