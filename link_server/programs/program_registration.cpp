#include "program_registration.h"

#include "block_retry.h"
#include "drive_map.h"
#include "item_encoding.h"
#include "modbus_rtu.h"

namespace vortan {

namespace {

// 40152: the number of programs plus one.
double ProgramCount(ProgramContext& c, BlockRetry& retry) {
    return UntilAnswered(retry, [&] { return c.registers.ReadRegister(drive::kProgramsRegister); });
}

std::string CountText(double count) {
    return std::to_string(platform::ToInt32(count));
}

} // namespace

void RegisterProgram(ProgramContext& c, std::int32_t start) {
    const auto address = EncodeLong(start);
    LogToFile& log = c.line.Log();
    BlockRetry retry(c.line, c.host, c.registers.RetryCancel);
    const double before = ProgramCount(c, retry);
    for (;;) {
        retry.AwaitLine();
        const double attemptStart = retry.Now();
        const std::uint64_t sent = c.line.RequestsSent();
        try {
            // No repeat of the transaction's own: after a lost reply the drive may hold it.
            c.line.ModbusTransaction(modbus::kWriteMultiple, drive::kRegistrationRegister,
                                     static_cast<std::int32_t>(address.size() / 2), address, 0);
            retry.Succeeded();
            return;
        } catch (const ServerError& e) {
            if (!e.lost() && !RefusedAsBusy(e))
                throw;
            retry.Failed(e, attemptStart);
            // A busy drive did not execute it, and a write the port never took cannot have
            // reached the drive: both are simply written again.
            if (!e.lost() || c.line.RequestsSent() == sent)
                continue;
        }
        const double now = ProgramCount(c, retry);
        if (now != before) {
            // Up by one is this write taken. Nothing else on the line adds or removes
            // programs, so any other change is taken the same way rather than risk a second
            // registration; the log keeps the numbers.
            log.LogString2File("Registration reply lost - the program count went from " +
                               CountText(before) + " to " + CountText(now) + ": registered");
            return;
        }
        log.LogString2File("Registration reply lost - the program count is unchanged at " +
                           CountText(before) + ": written again");
    }
}

} // namespace vortan
