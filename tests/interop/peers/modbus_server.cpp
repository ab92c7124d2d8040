/*
 * Forks a child that answers Modbus requests through libmodbus, while parent and child share the
 * register memory. The constructor maps that memory before forking, then waits on a pipe for one
 * byte: "R" once the port is open, "E" when opening fails. The child then stays in its request
 * loop until the line fails or a signal ends it. shutDown serves both the destructor and a failed
 * start.
 */
#include "modbus_server.h"

#include "child_process.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace interop {

namespace {

constexpr int kReadyTimeoutMs = 20000;

[[noreturn]] void serve(const std::string& device, int slave, int baud,
                        std::span<std::uint16_t> registers, int ready) {
    modbus_t* ctx = modbus_new_rtu(device.c_str(), baud, 'N', 8, 1);
    if (ctx == nullptr || modbus_set_slave(ctx, slave) != 0 || modbus_connect(ctx) != 0) {
        (void)::write(ready, "E", 1);
        ::_exit(1);
    }
    // Only the holding registers exist; every other table is empty, so libmodbus answers
    // exception 2 for it without touching a table pointer.
    modbus_mapping_t mapping{};
    mapping.nb_registers = static_cast<int>(registers.size());
    mapping.tab_registers = registers.data();
    (void)::write(ready, "R", 1);
    ::close(ready);

    std::array<std::uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> query{};
    for (;;) {
        const int length = modbus_receive(ctx, query.data());
        // A length of 0 is a request libmodbus ignored, such as one for another slave; it gets no
        // reply and the loop goes on.
        if (length > 0)
            modbus_reply(ctx, query.data(), length, &mapping);
        else if (length < 0 && (errno == ECONNRESET || errno == EIO || errno == EBADF))
            ::_exit(0); // the line is gone
    }
}

} // namespace

ModbusServer::ModbusServer(const std::string& device, int slave, int baud, int registerCount) {
    // Modbus addresses have 16 bits, so 65536 registers (0 to 65535) is the most that can be
    // reached.
    if (registerCount <= 0 || registerCount > 65536)
        throw std::invalid_argument("register count out of range");
    const std::size_t bytes = static_cast<std::size_t>(registerCount) * sizeof(std::uint16_t);
    // MAP_SHARED must be set before the fork: with a private mapping, each process would see only
    // its own writes.
    void* shared =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        throw std::runtime_error("cannot map the server's registers");
    registers_ = {static_cast<std::uint16_t*>(shared), static_cast<std::size_t>(registerCount)};

    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        ::munmap(shared, bytes);
        throw std::runtime_error("pipe failed");
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
        ::close(fds[0]);
        // This call never returns, so the child cannot run the parent's code below.
        serve(device, slave, baud, registers_, fds[1]);
    }
    ::close(fds[1]);
    char answer = 0;
    pollfd p{fds[0], POLLIN, 0};
    // A child that dies early closes the pipe, which wakes poll at once; read then gives 0 and the
    // start counts as failed without the full wait. A failed fork leaves pid_ at -1 and skips the
    // poll.
    const bool ready = pid_ > 0 && ::poll(&p, 1, kReadyTimeoutMs) == 1 &&
                       ::read(fds[0], &answer, 1) == 1 && answer == 'R';
    ::close(fds[0]);
    if (!ready) {
        // The destructor does not run when a constructor throws, so the child and the mapping are
        // released here.
        shutDown();
        throw std::runtime_error("the libmodbus server did not start on " + device);
    }
}

ModbusServer::~ModbusServer() {
    shutDown();
}

void ModbusServer::shutDown() {
    terminateChild(pid_);
    if (!registers_.empty()) {
        ::munmap(registers_.data(), registers_.size_bytes());
        registers_ = {};
    }
}

} // namespace interop
