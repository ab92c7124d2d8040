// Round trips of a 16-register read against one independent server, our master side by side
// with libmodbus's: the server is libmodbus's RTU server in a child process on the far end of a
// socat pair, so the CPU figures are the client's alone.
#include "peers/modbus_server.h"
#include "peers/socat_pair.h"
#include "vortanmb32.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <modbus/modbus.h>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/resource.h>

namespace {

constexpr int kPort = 1;
constexpr int kSlave = 1;
constexpr int kRegisters = 16;
constexpr int kWarmUp = 50;
// A deadline of about a second at 115200 bit/s for our master, like libmodbus's response
// time-out below: neither gives up on a late answer from a busy machine.
constexpr int kExtraChars = 10000;

struct Options {
    int transactions = 2000;
    int baud = 115200;
};

struct Result {
    const char* client;
    int transactions = 0;
    int failed = 0;
    double seconds = 0;
    double cpuSeconds = 0;
};

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto toSeconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// Runs read (true when the answer was right) kWarmUp times unmeasured, then n times measured.
Result measure(const char* client, int n, const std::function<bool()>& read) {
    for (int i = 0; i < kWarmUp; ++i)
        read();
    Result result{client, n};
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        if (!read())
            ++result.failed;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.cpuSeconds = cpuSeconds() - cpuBefore;
    return result;
}

bool sameAsServer(std::span<const std::uint16_t> values, std::span<const std::uint16_t> server) {
    return std::equal(values.begin(), values.end(), server.begin());
}

Result measureOurs(const Options& options, std::span<const std::uint16_t> server) {
    const std::int32_t channel = MODBUS_OPEN(kPort, options.baud, 0, kExtraChars);
    if (channel < 0)
        throw std::runtime_error("MODBUS_OPEN failed");
    std::array<std::uint16_t, kRegisters> values{};
    Result result = measure("vortanmb32 MODBUS_READ", options.transactions, [&] {
        values.fill(0);
        return MODBUS_READ(channel, kSlave, 40001, kRegisters, values.data(), nullptr) == 0 &&
               sameAsServer(values, server);
    });
    MODBUS_CLOSE(channel);
    return result;
}

struct ModbusContextDeleter {
    void operator()(modbus_t* ctx) const {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};

Result measureLibmodbus(const Options& options, const std::string& device,
                        std::span<const std::uint16_t> server) {
    std::unique_ptr<modbus_t, ModbusContextDeleter> ctx(
        modbus_new_rtu(device.c_str(), options.baud, 'N', 8, 1));
    if (!ctx || modbus_set_slave(ctx.get(), kSlave) != 0 || modbus_connect(ctx.get()) != 0)
        throw std::runtime_error("libmodbus cannot open " + device);
    modbus_set_response_timeout(ctx.get(), 1, 0);
    std::array<std::uint16_t, kRegisters> values{};
    return measure("libmodbus modbus_read_registers", options.transactions, [&] {
        values.fill(0);
        return modbus_read_registers(ctx.get(), 0, kRegisters, values.data()) == kRegisters &&
               sameAsServer(values, server);
    });
}

void printTable(const Options& options, std::span<const Result> results) {
    std::printf(
        "16-register reads against libmodbus's RTU server over a socat pty pair, %d bit/s\n\n",
        options.baud);
    std::printf("| client | transactions | failed | round trips/s | CPU s per 1000 |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (const Result& r : results)
        std::printf("| %s | %d | %d | %.0f | %.4f |\n", r.client, r.transactions, r.failed,
                    r.transactions / r.seconds, r.cpuSeconds * 1000.0 / r.transactions);
}

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--transactions N] [--baud B]\n", program);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc)
            return usage(argv[0]);
        const int value = std::atoi(argv[++i]);
        if (value <= 0)
            return usage(argv[0]);
        if (arg == "--transactions" || arg == "-n")
            options.transactions = value;
        else if (arg == "--baud")
            options.baud = value;
        else
            return usage(argv[0]);
    }
    try {
        interop::SocatPair pair;
        interop::ModbusServer server(pair.endB(), kSlave, options.baud, 64);
        for (std::size_t i = 0; i < server.registers().size(); ++i)
            server.registers()[i] = static_cast<std::uint16_t>(0x1111 * (i % 15) + i);
        const auto expected = server.registers().first(kRegisters);
        ::setenv(("VORTANMB32_COM" + std::to_string(kPort)).c_str(), pair.endA().c_str(), 1);

        // The port is exclusive: ours is closed before libmodbus opens it.
        const std::array<Result, 2> results{measureOurs(options, expected),
                                            measureLibmodbus(options, pair.endA(), expected)};
        printTable(options, results);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-modbus-roundtrip: %s\n", e.what());
        return 1;
    }
}
