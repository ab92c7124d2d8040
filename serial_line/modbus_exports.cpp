// The MODBUS_* exports over the one master of the process. Its destructor runs when the library
// is unloaded and closes every port the channels still hold.
#include "modbus_master.h"
#include "vortanmb32.h"

namespace {

constinit vortanmb32::ModbusMaster master;

} // namespace

extern "C" {

int32_t MODBUS_OPEN(int32_t port, int32_t baud, int32_t parity, int32_t extraChars) {
    return master.open(port, baud, parity, extraChars);
}

int32_t MODBUS_CLOSE(int32_t channel) {
    master.close(channel);
    return 0;
}

int32_t MODBUS_READ(int32_t channel, int32_t slave, int32_t reg, int32_t count, uint16_t* values,
                    uint16_t* counter) {
    const int32_t sent = master.readNoWait(channel, slave, reg, count, values, counter);
    return sent == 0 ? master.waitForResult(channel) : sent;
}

int32_t MODBUS_WRITE(int32_t channel, int32_t slave, int32_t reg, int32_t count,
                     const uint16_t* values) {
    const int32_t sent = master.writeNoWait(channel, slave, reg, count, values);
    return sent == 0 ? master.waitForResult(channel) : sent;
}

int32_t MODBUS_READ_NWAIT(int32_t channel, int32_t slave, int32_t reg, int32_t count,
                          uint16_t* values, uint16_t* counter) {
    return master.readNoWait(channel, slave, reg, count, values, counter);
}

int32_t MODBUS_WRITE_NWAIT(int32_t channel, int32_t slave, int32_t reg, int32_t count,
                           const uint16_t* values) {
    return master.writeNoWait(channel, slave, reg, count, values);
}

int32_t MODBUS_WAIT(int32_t channel) {
    return master.wait(channel);
}

} // extern "C"
