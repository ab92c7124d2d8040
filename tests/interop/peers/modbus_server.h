// An independent Modbus RTU slave: libmodbus's own server, run in a child process on a serial
// device, with its holding registers in memory shared with the parent. Being a separate process,
// its CPU time is not counted in the parent's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

namespace interop {

class ModbusServer {
public:
    // Serves holding registers at wire addresses 0 .. registerCount-1 as slave `slave` on device,
    // 8 data bits, no parity, one stop bit. Returns once the server has opened its port; throws
    // std::runtime_error when it cannot.
    ModbusServer(const std::string& device, int slave, int baud, int registerCount);
    ~ModbusServer();
    ModbusServer(const ModbusServer&) = delete;
    ModbusServer& operator=(const ModbusServer&) = delete;

    // The server's holding registers. Set them before a request and read them after its answer:
    // the server only touches them while it handles a request.
    std::span<std::uint16_t> registers() const { return registers_; }

    pid_t pid() const { return pid_; }

private:
    void shutDown();

    std::span<std::uint16_t> registers_;
    pid_t pid_ = -1;
};

} // namespace interop
