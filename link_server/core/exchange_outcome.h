// The one rule for what an exchange with the drive came to. Every exchange ends answered,
// refused (the drive's exception answer, with its code) or lost (see LineOutcome); each caller
// says which of these it takes as an answer, through the few helpers here, instead of deciding
// in a catch of its own.
#pragma once

#include "link_error.h"
#include "modbus_rtu.h"

#include <optional>
#include <type_traits>

namespace vortan {

// Only a refusal with exception 2 ("Illegal data address") says that the drive lacks the
// register: a lost reply, or any other refusal, never does.
inline bool LacksRegister(const ServerError& e) {
    return e.refused() &&
           e.exceptionCode() == static_cast<std::uint8_t>(modbus::Exception::IllegalDataAddress);
}

// A busy drive (exception 6) did not execute the request: it may be asked again, as after a
// lost reply.
inline bool RefusedAsBusy(const ServerError& e) {
    return e.refused() && e.exceptionCode() == static_cast<std::uint8_t>(modbus::Exception::Busy);
}

// The answer of an exchange with a register older drives lack: nothing when the drive refuses
// it with exception 2; every other failure passes on.
template <typename Exchange> auto IfPresent(Exchange&& exchange) {
    using Answer = std::invoke_result_t<Exchange>;
    if constexpr (std::is_void_v<Answer>) {
        try {
            exchange();
            return true;
        } catch (const ServerError& e) {
            if (!LacksRegister(e))
                throw;
            return false;
        }
    } else {
        try {
            return std::optional<Answer>(exchange());
        } catch (const ServerError& e) {
            if (!LacksRegister(e))
                throw;
            return std::optional<Answer>();
        }
    }
}

} // namespace vortan
