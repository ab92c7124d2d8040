// The MODBUS_* exports over the one master of the process. Its destructor runs when the library
// is unloaded and closes every port the channels still hold.
#include "modbus_master.h"
#include "modbus_rtu.h"
#include "open_report.h"
#include "vortanmb32.h"

namespace {

// The C header cannot take the C++ names; it gives the same numbers.
constexpr bool sameCode(int code, modbus::Exception exception) {
    return code == static_cast<int>(exception);
}
// A number that differs between the C header and the C++ enumeration stops the build here, so
// callers cannot be given the wrong meaning for a code.
static_assert(sameCode(VORTANMB32_ILLEGAL_FUNCTION, modbus::Exception::IllegalFunction));
static_assert(sameCode(VORTANMB32_ILLEGAL_DATA_ADDRESS, modbus::Exception::IllegalDataAddress));
static_assert(sameCode(VORTANMB32_ILLEGAL_DATA_VALUE, modbus::Exception::IllegalDataValue));
static_assert(sameCode(VORTANMB32_SLAVE_BUSY, modbus::Exception::Busy));
static_assert(sameCode(VORTANMB32_NEGATIVE_ACKNOWLEDGE, modbus::Exception::NegativeAcknowledge));

// Initialised at compile time, so the exports can be called even while other static objects are
// still being constructed.
constinit vortanmb32::ModbusMaster master;

} // namespace

extern "C" {

// Returns string literals, which the caller must not free or change.
const char* MODBUS_STRERROR(int32_t result) {
    switch (result) {
    case VORTANMB32_OK:
        return "answer received";
    case VORTANMB32_NO_ANSWER:
        return "no answer or wrong CRC";
    case VORTANMB32_NOT_SENT:
        return "request not sent";
    case VORTANMB32_PENDING:
        return "answer not complete yet";
    case VORTANMB32_ILLEGAL_FUNCTION:
        return "illegal function";
    case VORTANMB32_ILLEGAL_DATA_ADDRESS:
        return "illegal data address";
    case VORTANMB32_ILLEGAL_DATA_VALUE:
        return "illegal data value";
    case VORTANMB32_SLAVE_DEVICE_FAILURE:
        return "slave device failure";
    case VORTANMB32_ACKNOWLEDGE:
        return "acknowledge";
    case VORTANMB32_SLAVE_BUSY:
        return "slave busy";
    case VORTANMB32_NEGATIVE_ACKNOWLEDGE:
        return "negative acknowledge";
    case VORTANMB32_MEMORY_PARITY_ERROR:
        return "memory parity error";
    case VORTANMB32_GATEWAY_PATH_UNAVAILABLE:
        return "gateway path unavailable";
    case VORTANMB32_GATEWAY_TARGET_FAILED:
        return "gateway target failed to respond";
    default:
        // Exception codes without a name of their own still fit in one byte, so 200 reads as an
        // exception, while 256 or an unlisted negative number is unknown.
        return result > 0 && result <= 255 ? "exception from the slave" : "unknown result";
    }
}

int32_t MODBUS_OPEN(int32_t port, int32_t baud, int32_t parity, int32_t extraChars) {
    // A channel that shares a port already open opens nothing, and has nothing to report.
    vortanmb32::startOpenReport();
    return master.open(port, baud, parity, extraChars);
}

// Returns 0 even when the channel is not open, as the master ignores such a call. The port itself
// is closed only when its last user lets go.
int32_t MODBUS_CLOSE(int32_t channel) {
    master.close(channel);
    return 0;
}

int32_t MODBUS_READ(int32_t channel, int32_t slave, int32_t reg, int32_t count, uint16_t* values,
                    uint16_t* counter) {
    const int32_t sent = master.readNoWait(channel, slave, reg, count, values, counter);
    // Waiting is allowed only after a 0, which means the request is on its way. For a channel that
    // is not open, waitForResult would dereference a null record.
    return sent == 0 ? master.waitForResult(channel) : sent;
}

int32_t MODBUS_WRITE(int32_t channel, int32_t slave, int32_t reg, int32_t count,
                     const uint16_t* values) {
    const int32_t sent = master.writeNoWait(channel, slave, reg, count, values);
    return sent == 0 ? master.waitForResult(channel) : sent;
}

// The channel keeps both pointers, so the arrays must stay valid until MODBUS_WAIT gives a final
// result, or until a new request or a close on the channel drops them. A null counter is allowed;
// null values are refused as not sent.
int32_t MODBUS_READ_NWAIT(int32_t channel, int32_t slave, int32_t reg, int32_t count,
                          uint16_t* values, uint16_t* counter) {
    return master.readNoWait(channel, slave, reg, count, values, counter);
}

int32_t MODBUS_WRITE_NWAIT(int32_t channel, int32_t slave, int32_t reg, int32_t count,
                           const uint16_t* values) {
    // The values are copied into the frame before this returns, so the caller may reuse the array
    // at once, unlike the one given for a read.
    return master.writeNoWait(channel, slave, reg, count, values);
}

int32_t MODBUS_WAIT(int32_t channel) {
    // Takes one look at the reply, so the caller repeats it while the result is
    // VORTANMB32_PENDING. Read values are stored during the call that completes the answer.
    return master.wait(channel);
}

} // extern "C"
