// CPU time of the link server while it only waits: one link object on port 1 at 9600 bit/s,
// polling with nobody answering on the line, polling with the virtual drive answering, and
// running a download whose adapter has been pulled out. Run it on a session bus of its own
// (bench/link_idle.sh does that).
#include "factory_proxy.h"
#include "hex_record.h"
#include "link_names.h"
#include "link_proxy.h"
#include "unique_fd.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

const QString kService = QString::fromLatin1(linknames::kService);
const QString kFactoryPath = QString::fromLatin1(linknames::kFactoryPath);
constexpr int kStartTimeoutMs = 20000;
constexpr int kWarmUpMs = 3000;

struct CaseResult {
    std::string name;
    double seconds = 0;
    double cpuSeconds = 0;
    std::string lastDescription;
};

// utime + stime of a process, from /proc/<pid>/stat, in seconds.
double processCpuSeconds(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks; the fields after it are plain.
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
    if (values.size() < 13)
        throw std::runtime_error("cannot read the CPU time of process " + std::to_string(pid));
    // values[0] is field 3 (state); utime and stime are fields 14 and 15.
    const double ticks = std::stod(values[11]) + std::stod(values[12]);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A pseudo-terminal that nobody answers: the far end is held open and never read.
class SilentLine {
public:
    SilentLine() {
        master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!master_ || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0)
            throw std::runtime_error("cannot open a pseudo-terminal");
        path_ = ::ptsname(master_.get());
        // Held open so that the server's closing the port never hangs the line up.
        slave_.reset(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        termios raw{};
        if (!slave_ || ::tcgetattr(slave_.get(), &raw) != 0)
            throw std::runtime_error("cannot open " + path_);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_.get(), TCSANOW, &raw);
    }
    const std::string& path() const { return path_; }

private:
    vortan::UniqueFd master_;
    vortan::UniqueFd slave_;
    std::string path_;
};

void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kStartTimeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
}

// The virtual drive on a pseudo-terminal of its own, at its power-on speed of 9600 bit/s.
class VirtualDrive {
public:
    explicit VirtualDrive(const QString& binDir, const QStringList& args = {}) {
        process_.setProgram(binDir + "/drive-sim");
        process_.setArguments(args);
        process_.start();
        while (!output_.contains('\n')) {
            if (!process_.waitForReadyRead(kStartTimeoutMs))
                throw std::runtime_error("drive-sim did not start");
            output_ += process_.readAllStandardOutput();
        }
        const QByteArray line = output_.left(output_.indexOf('\n')).trimmed();
        if (!line.startsWith("PTY "))
            throw std::runtime_error("drive-sim printed " + line.toStdString());
        path_ = line.mid(4).toStdString();
    }
    ~VirtualDrive() { stopProcess(process_); }
    const std::string& path() const { return path_; }
    // A control command; its answer is not awaited.
    void command(const char* line) { process_.write(QByteArray(line) + '\n'); }

private:
    QProcess process_;
    QByteArray output_;
    std::string path_;
};

void runEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void waitForService(const QDBusConnection& bus, const QProcess& server) {
    QDBusServiceWatcher watcher(kService, bus, QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    QObject::connect(&server, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kStartTimeoutMs, &loop, &QEventLoop::quit);
    if (!bus.interface()->isServiceRegistered(kService).value())
        loop.exec();
    if (!bus.interface()->isServiceRegistered(kService).value())
        throw std::runtime_error("VortanLink did not appear on the session bus");
}

// What a case does with its link object before the measured time, and what it shows after it.
struct CaseSteps {
    std::function<void(LinkProxy& link)> before = [](LinkProxy&) {};
    std::function<std::string(LinkProxy& link)> seen = [](LinkProxy& link) {
        QDBusPendingReply<QString> description = link.GetDriveType();
        description.waitForFinished();
        return !description.isValid()          ? std::string("(no answer)")
               : description.value().isEmpty() ? std::string("(none)")
                                               : description.value().toStdString();
    };
};

CaseResult runCase(const std::string& name, const std::string& device, int seconds,
                   const QString& binDir, const CaseSteps& steps = {}) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw std::runtime_error("no session bus: run this under dbus-run-session");
    QTemporaryDir appFolder;
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VORTANMB32_COM1", QString::fromStdString(device));
    env.insert("VORTANLINK_APP_FOLDER", appFolder.path());
    server.setProcessEnvironment(env);
    server.setProgram(binDir + "/VortanLink");
    server.setStandardOutputFile(appFolder.filePath("VortanLink.out"));
    server.setStandardErrorFile(appFolder.filePath("VortanLink.out"));
    server.start();
    if (!server.waitForStarted(kStartTimeoutMs))
        throw std::runtime_error("VortanLink did not start");
    waitForService(bus, server);

    FactoryProxy factory(kService, kFactoryPath, bus);
    factory.setTimeout(kStartTimeoutMs);
    QDBusPendingReply<QDBusObjectPath> path = factory.CreateLink();
    path.waitForFinished();
    if (!path.isValid())
        throw std::runtime_error("CreateLink failed: " + path.error().message().toStdString());
    LinkProxy link(kService, path.value().path(), bus);
    link.setTimeout(kStartTimeoutMs);
    QDBusPendingReply<bool> set = link.SetCommsParameters(1, 9600, 1);
    set.waitForFinished();
    if (!set.isValid())
        throw std::runtime_error("SetCommsParameters failed: " +
                                 set.error().message().toStdString());
    if (!set.value()) {
        QDBusPendingReply<QString> status = link.StatusMessage();
        status.waitForFinished();
        throw std::runtime_error("the port did not open: " + status.value().toStdString());
    }

    runEventLoopFor(kWarmUpMs);
    steps.before(link);
    CaseResult result;
    result.name = name;
    const double cpuBefore = processCpuSeconds(server.processId());
    const auto start = std::chrono::steady_clock::now();
    runEventLoopFor(seconds * 1000);
    result.cpuSeconds = processCpuSeconds(server.processId()) - cpuBefore;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.lastDescription = steps.seen(link);
    link.Release().waitForFinished();
    stopProcess(server);
    return result;
}

// 64 KiB of system code for the drive-sim's default drive, in a file of the folder.
QString writeSystemCode(const QTemporaryDir& folder) {
    const QString path = folder.filePath("7710QF21.HEX");
    std::ofstream file(path.toStdString(), std::ios::binary);
    file << ";2.1,1.0,3.0 Prime Software V2.1 15 Dec 2026\r\n";
    std::vector<std::uint8_t> data(32);
    for (std::uint32_t at = 0; at < 0x10000; at += 32) {
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(at / 32 + i);
        file << vortan::FormatHexRecord(0, at, data) << "\r\n";
    }
    file << ":00000001FF\r\n";
    return path;
}

// A download under way when the adapter is pulled: the server then waits for the line,
// trying to reopen the port about once a second, and must not spin meanwhile.
CaseSteps pulledDuringDownload(VirtualDrive& drive, const QString& file) {
    CaseSteps steps;
    steps.before = [&drive, file](LinkProxy& link) {
        link.SendSystemCode(file).waitForFinished();
        // The drive emulates its line time, so the sending lasts long enough to be seen.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            QDBusPendingReply<QString> status = link.StatusMessage();
            status.waitForFinished();
            if (status.isValid() && status.value().startsWith("Sending ") &&
                status.value().endsWith(".HEX"))
                break;
            runEventLoopFor(100);
        }
        drive.command("unplug");
        runEventLoopFor(1000); // the server notices and starts waiting
    };
    steps.seen = [](LinkProxy& link) {
        QDBusPendingReply<int> mode = link.Status();
        mode.waitForFinished();
        link.Cancel().waitForFinished();
        return "operation " + std::to_string(mode.isValid() ? mode.value() : -99) +
               " still waiting";
    };
    return steps;
}

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--seconds N]\n", program);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int seconds = 60;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        bool ok = false;
        if (args[i] == "--seconds" && i + 1 < args.size())
            seconds = args[++i].toInt(&ok);
        if (!ok || seconds <= 0)
            return usage(argv[0]);
    }
    const QString binDir = QCoreApplication::applicationDirPath();
    try {
        std::vector<CaseResult> results;
        {
            const SilentLine line;
            results.push_back(runCase("no drive answering", line.path(), seconds, binDir));
        }
        {
            const VirtualDrive drive(binDir);
            results.push_back(runCase("drive-sim answering", drive.path(), seconds, binDir));
        }
        {
            const QTemporaryDir folder;
            const std::string device = folder.filePath("com1").toStdString();
            VirtualDrive drive(binDir,
                               {"--erase-time", "0", "--link", QString::fromStdString(device)});
            results.push_back(runCase("adapter pulled during a download", device, seconds, binDir,
                                      pulledDuringDownload(drive, writeSystemCode(folder))));
        }
        std::printf("VortanLink, one link object on port 1 at 9600 bit/s\n\n");
        std::printf("| case | seconds | CPU s | %% of one core | drive seen at the end |\n");
        std::printf("|---|---:|---:|---:|---|\n");
        for (const CaseResult& r : results)
            std::printf("| %s | %.1f | %.2f | %.3f | %s |\n", r.name.c_str(), r.seconds,
                        r.cpuSeconds, 100.0 * r.cpuSeconds / r.seconds, r.lastDescription.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-link-idle: %s\n", e.what());
        return 1;
    }
}
