// Round trips of a 16-register read against one independent server, our master side by side
// with libmodbus's: the server is libmodbus's RTU server in a child process on the far end of a
// socat pair. Each measurement runs in a process of its own (this program started again with
// --client), so the CPU figures are that client's alone and neither client inherits the
// other's warm caches, heap or scheduler history. The two alternate over several rounds, so
// neither is always first.
#include "peers/child_process.h"
#include "peers/modbus_server.h"
#include "peers/socat_pair.h"
#include "vortanmb32.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <modbus/modbus.h>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kPort = 1;
constexpr int kSlave = 1;
constexpr int kRegisters = 16;
constexpr int kServerRegisters = 64;
constexpr int kWarmUp = 50;
// A deadline of about a second at 115200 bit/s for our master, like libmodbus's response
// time-out below: neither gives up on a late answer from a busy machine.
constexpr int kExtraChars = 10000;
// Generous: a measurement that has not ended by then is broken, not slow.
constexpr auto kMeasurementTimeout = 600s;

constexpr std::string_view kOurs = "ours";
constexpr std::string_view kLibmodbus = "libmodbus";

struct Options {
    int transactions = 2000;
    int baud = 115200;
    int rounds = 7;
    std::string client; // set: measure this client once on device and print one result line
    std::string device;
};

struct Result {
    int transactions = 0;
    int failed = 0;
    double seconds = 0;
    double cpuSeconds = 0;
};

// The server's registers; the measuring process, a separate program, checks answers against
// the same values.
std::uint16_t registerValue(std::size_t i) {
    return static_cast<std::uint16_t>(0x1111 * (i % 15) + i);
}

bool sameAsServer(std::span<const std::uint16_t> values) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] != registerValue(i))
            return false;
    return true;
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto toSeconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// Runs read (true when the answer was right) kWarmUp times unmeasured, then n times measured.
Result measure(int n, const std::function<bool()>& read) {
    for (int i = 0; i < kWarmUp; ++i)
        read();
    Result result{n};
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

Result measureOurs(const Options& options) {
    const std::string variable = std::string("VORTANMB32_COM").append(std::to_string(kPort));
    ::setenv(variable.c_str(), options.device.c_str(), 1);
    const std::int32_t channel = MODBUS_OPEN(kPort, options.baud, 0, kExtraChars);
    if (channel < 0)
        throw std::runtime_error("MODBUS_OPEN failed on " + options.device);
    std::array<std::uint16_t, kRegisters> values{};
    Result result = measure(options.transactions, [&] {
        values.fill(0);
        return MODBUS_READ(channel, kSlave, 40001, kRegisters, values.data(), nullptr) == 0 &&
               sameAsServer(values);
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

Result measureLibmodbus(const Options& options) {
    std::unique_ptr<modbus_t, ModbusContextDeleter> ctx(
        modbus_new_rtu(options.device.c_str(), options.baud, 'N', 8, 1));
    if (!ctx || modbus_set_slave(ctx.get(), kSlave) != 0 || modbus_connect(ctx.get()) != 0)
        throw std::runtime_error("libmodbus cannot open " + options.device);
    modbus_set_response_timeout(ctx.get(), 1, 0);
    std::array<std::uint16_t, kRegisters> values{};
    return measure(options.transactions, [&] {
        values.fill(0);
        return modbus_read_registers(ctx.get(), 0, kRegisters, values.data()) == kRegisters &&
               sameAsServer(values);
    });
}

// The measuring process: one client, one measurement, one line on standard output.
int measureOne(const Options& options) {
    Result r;
    if (options.client == kOurs)
        r = measureOurs(options);
    else if (options.client == kLibmodbus)
        r = measureLibmodbus(options);
    else
        throw std::runtime_error("unknown client " + options.client);
    std::printf("result %d %d %.9f %.9f\n", r.transactions, r.failed, r.seconds, r.cpuSeconds);
    return 0;
}

Result runMeasurement(const std::string& program, const Options& options, std::string_view client,
                      const std::string& device) {
    const auto run = interop::run({program, "--client", std::string(client), "--device", device,
                                   "--transactions", std::to_string(options.transactions), "--baud",
                                   std::to_string(options.baud)},
                                  kMeasurementTimeout);
    Result r;
    std::istringstream line(
        run.output.substr(std::min(run.output.find("result "), run.output.size())));
    std::string tag;
    if (run.exitCode != 0 ||
        !(line >> tag >> r.transactions >> r.failed >> r.seconds >> r.cpuSeconds) || r.seconds <= 0)
        throw std::runtime_error(
            std::string("the ").append(client).append(" measurement failed: ").append(run.output));
    return r;
}

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

void printRow(std::string_view client, const Options& options, std::span<const Result> runs) {
    std::vector<double> rates;
    std::vector<double> cpu;
    int failed = 0;
    for (const Result& r : runs) {
        rates.push_back(r.transactions / r.seconds);
        cpu.push_back(r.cpuSeconds * 1000.0 / r.transactions);
        failed += r.failed;
    }
    const Spread rate = spreadOf(rates);
    const Spread perThousand = spreadOf(cpu);
    std::printf("| %s | %zu × %d | %d | %.0f | %.0f–%.0f | %.4f | %.4f–%.4f |\n",
                std::string(client).c_str(), runs.size(), options.transactions, failed, rate.median,
                rate.min, rate.max, perThousand.median, perThousand.min, perThousand.max);
}

int compare(const Options& options) {
    std::error_code ec;
    const std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec)
        throw std::runtime_error(std::string("cannot find this program: ").append(ec.message()));
    interop::SocatPair pair;
    interop::ModbusServer server(pair.endB(), kSlave, options.baud, kServerRegisters);
    for (std::size_t i = 0; i < server.registers().size(); ++i)
        server.registers()[i] = registerValue(i);

    // The port is exclusive: one measuring process at a time, each closing it as it ends.
    std::vector<Result> ours;
    std::vector<Result> theirs;
    for (int round = 0; round < options.rounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = oursFirst == (turn == 0);
            const Result r =
                runMeasurement(program, options, oursNow ? kOurs : kLibmodbus, pair.endA());
            (oursNow ? ours : theirs).push_back(r);
        }
    }

    std::printf("16-register reads against libmodbus's RTU server over a socat pty pair, %d bit/s;"
                "\n%d rounds, the two clients alternating which goes first, each measurement in "
                "a process of its own\n\n",
                options.baud, options.rounds);
    std::printf("| client | rounds × transactions | failed | round trips/s median | min–max | "
                "CPU s per 1000 median | min–max |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    printRow("vortanmb32 MODBUS_READ", options, ours);
    printRow("libmodbus modbus_read_registers", options, theirs);
    return 0;
}

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--transactions N] [--rounds N] [--baud B]\n", program);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc)
            return usage(argv[0]);
        const char* text = argv[++i];
        // Given by the comparing run to the measuring processes it starts.
        if (arg == "--client") {
            options.client = text;
            continue;
        }
        if (arg == "--device") {
            options.device = text;
            continue;
        }
        const int value = std::atoi(text);
        if (value <= 0)
            return usage(argv[0]);
        if (arg == "--transactions" || arg == "-n")
            options.transactions = value;
        else if (arg == "--baud")
            options.baud = value;
        else if (arg == "--rounds")
            options.rounds = value;
        else
            return usage(argv[0]);
    }
    try {
        return options.client.empty() ? compare(options) : measureOne(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-modbus-roundtrip: %s\n", e.what());
        return 1;
    }
}
