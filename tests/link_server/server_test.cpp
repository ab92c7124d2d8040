// The link server as a client meets it: a VortanLink process on the test's private session
// bus, drives on pseudo-terminals.
#include "drive_sim_process.h"
#include "pty_pair.h"
#include "server_fixture.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace linktest;

namespace {

QProcessEnvironment serverEnv(const QTemporaryDir& folder,
                              std::initializer_list<std::pair<QString, QString>> more = {}) {
    QProcessEnvironment env;
    env.insert("VORTANLINK_APP_FOLDER", folder.path());
    env.insert("VORTANLINK_IDLE_EXIT_MS", "500");
    // The drive is looked for every quarter second instead of every two.
    env.insert("VORTANLINK_WAITS", "poll=0.25");
    env.insert("LC_ALL", "en_US");
    for (const auto& [name, value] : more)
        env.insert(name, value);
    return env;
}

// Members of one interface of an introspection text: "method Name(in:n,out:b)" lines.
QStringList membersOf(const QString& xml, const QString& interfaceName) {
    QStringList members;
    QXmlStreamReader reader(xml);
    bool inside = false;
    QString current;
    QStringList args;
    while (!reader.atEnd()) {
        reader.readNext();
        const auto name = reader.name();
        if (reader.isStartElement() && name == u"interface")
            inside = reader.attributes().value("name") == interfaceName;
        else if (reader.isEndElement() && name == u"interface")
            inside = false;
        if (!inside)
            continue;
        if (reader.isStartElement() && (name == u"method" || name == u"signal")) {
            current = name.toString() + " " + reader.attributes().value("name").toString();
            args.clear();
        } else if (reader.isStartElement() && name == u"arg") {
            const auto direction = reader.attributes().value("direction").toString();
            args << (direction.isEmpty() ? QString() : direction + ":") +
                        reader.attributes().value("type").toString();
        } else if (reader.isEndElement() && (name == u"method" || name == u"signal")) {
            members << current + "(" + args.join(',') + ")";
        }
    }
    return members;
}

QString introspect(const QString& path, QDBusConnection bus = QDBusConnection::sessionBus()) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, path, "org.freedesktop.DBus.Introspectable", "Introspect");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kStartTimeoutMs);
    return reply.arguments().value(0).toString();
}

QString interfaceFile(const char* name) {
    QFile file(QStringLiteral(LINK_INTERFACE_DIR "/") + name);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// Keeps a poll waiting: from a thread of its own, sends a reply of an unknown function (it
// has no length, so it only ends at a silence) one byte every 40 ms.
class Trickle {
public:
    Trickle(testsupport::PtyPair& pty, int bytes)
        : left_(bytes), thread_([this, &pty] {
              const std::uint8_t frame[] = {0x01, 0x05};
              for (int i = 0; left_ > 0; ++i, --left_) {
                  pty.writeMaster(std::span(frame + (i == 0 ? 0 : 1), 1));
                  std::this_thread::sleep_for(std::chrono::milliseconds(40));
              }
          }) {}
    ~Trickle() { stop(); }
    // Stops and returns how many bytes were still to come.
    int stop() {
        const int left = left_.exchange(0);
        if (thread_.joinable())
            thread_.join();
        return left;
    }

private:
    std::atomic<int> left_;
    std::thread thread_;
};

// The server's address space held (soft limit) to what it maps now plus a little: room for the
// heap to answer calls, none for the stack of one more thread. Lifted when destroyed.
class AddressSpaceLimit {
public:
    AddressSpaceLimit(pid_t pid, rlim_t headroomBytes) : pid_(pid) {
        rlimit tight{};
        applied_ = ::prlimit(pid_, RLIMIT_AS, nullptr, &saved_) == 0;
        tight = saved_;
        tight.rlim_cur = mappedBytes() + headroomBytes;
        applied_ =
            applied_ && mappedBytes() > 0 && ::prlimit(pid_, RLIMIT_AS, &tight, nullptr) == 0;
    }
    ~AddressSpaceLimit() {
        if (applied_)
            ::prlimit(pid_, RLIMIT_AS, &saved_, nullptr);
    }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

    bool applied() const { return applied_; }

private:
    rlim_t mappedBytes() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0)
                return std::stoull(line.substr(7)) * 1024; // "VmSize:  123456 kB"
        return 0;
    }

    pid_t pid_;
    rlimit saved_{};
    bool applied_ = false;
};

// Names of the log files in a folder.
QStringList logFiles(const QTemporaryDir& folder) {
    return QDir(folder.path()).entryList({"Tesmark*.log"}, QDir::Files, QDir::Name);
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
    QTemporaryDir folder;
};

TEST_F(ServerTest, IntrospectionMatchesTheInterfaceFiles) {
    ServerProcess server(serverEnv(folder));
    const QStringList factory = membersOf(introspect(kFactoryPath), kFactoryInterface);
    EXPECT_EQ(factory,
              membersOf(interfaceFile("com.vortan.VortanLink.Factory.xml"), kFactoryInterface));
    EXPECT_EQ(factory, QStringList{"method CreateLink(out:o)"});

    BusLink link;
    EXPECT_TRUE(link.path().startsWith("/com/vortan/VortanLink/link/"))
        << link.path().toStdString();
    const QStringList members = membersOf(introspect(link.path()), kLinkInterface);
    EXPECT_EQ(members,
              membersOf(interfaceFile("com.vortan.VortanLink.clsVortanLink.xml"), kLinkInterface));
    EXPECT_EQ(members.size(), 29);
    EXPECT_TRUE(members.contains("method GetClearAllFile(out:b,out:s,out:s)"));
    EXPECT_TRUE(members.contains("method SetVerifyAfterWrite(in:b)"));
    EXPECT_TRUE(members.contains("method ScanForDrive(out:b)"));
    EXPECT_TRUE(members.contains("method FoundComms(out:n,out:i,out:n)"));
    for (const char* getter : {"GetAppFolder", "GetLogFileName", "GetLastWrittenFile"})
        EXPECT_TRUE(members.contains(QString("method %1(out:s)").arg(getter))) << getter;
}

// A client learns where the link object writes from the link object itself: its folder, the
// log that really receives its lines, and the file of the last read-back that completed.
TEST_F(ServerTest, TheLinkNamesItsFolderItsLogAndItsLastWrittenFile) {
    testsupport::DriveSimProcess drive({"--free", "0x1000:0x3F7FF", "--system-end", "0x7FF:0",
                                        "--hw-range", "13:30", "--hw", "20"});
    drive.command("poke 0x10000 01 01 01 00"); // the system code's end, as a loaded drive has it
    ServerProcess server(
        serverEnv(folder, {{"VORTANMB32_COM1", QString::fromStdString(drive.ptyPath())}}));
    BusLink link;
    QSignalSpy ends(&link.iface(), SIGNAL(EndProcess()));
    QSignalSpy status(&link.iface(), SIGNAL(UpdateStatus(QString)));
    EXPECT_EQ(link.value("GetAppFolder").toString(), folder.path());
    EXPECT_EQ(link.value("GetLastWrittenFile").toString(), "");
    ASSERT_TRUE(link.value("SetCommsParameters",
                           {QVariant::fromValue<short>(1), 9600, QVariant::fromValue<short>(1)})
                    .toBool());
    ASSERT_TRUE(waitUntil([&] { return link.value("GetDriveID").toInt() != 0; }));

    EXPECT_TRUE(link.value("GetSystemCode").toBool());
    ASSERT_TRUE(ends.wait(kStartTimeoutMs));
    ASSERT_EQ(link.value("Status").toInt(), 0)
        << link.value("StatusMessage").toString().toStdString();
    const QString written = link.value("GetLastWrittenFile").toString();
    EXPECT_EQ(written, folder.filePath("7710QF21.HEX"));
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray code = file.readAll();
    file.close();
    EXPECT_TRUE(code.startsWith(";2.1,1.3,3.0 Prime Software V2.1 "))
        << code.left(80).toStdString();
    EXPECT_TRUE(code.endsWith(":00000001ff\r\n") || code.endsWith(":00000001FF\r\n"));

    QFile log(link.value("GetLogFileName").toString());
    EXPECT_EQ(log.fileName(), folder.filePath("Tesmark.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("System code retrieved"));

    // A read-back of another version that the drive breaks off part-way and the operator
    // cancels: its partial file goes, and the last written file is still the first one.
    drive.command("set 40140 35");
    drive.command("silent after 20");
    status.clear();
    EXPECT_TRUE(link.value("GetSystemCode").toBool());
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::any_of(status.begin(), status.end(), [](const QVariantList& args) {
                return args.at(0).toString().startsWith("Error - ");
            });
        },
        4 * kStartTimeoutMs));
    link.call("Cancel");
    ASSERT_TRUE(ends.wait(4 * kStartTimeoutMs));
    EXPECT_EQ(link.value("Status").toInt(), -1);
    EXPECT_EQ(link.value("GetLastWrittenFile").toString(), written);
    EXPECT_FALSE(QFile::exists(folder.filePath("7710QF35.HEX")));
    EXPECT_EQ(QDir(folder.path()).entryList({"TEMP-*"}, QDir::Files), QStringList{});
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), code);
}

// What Clear All would send, asked with no line work: nothing before a drive answers; the
// file the read-back would write while there is none; the server folder's file with the time it
// was read back, in the server's local time. A drive without a system code file names none.
TEST_F(ServerTest, TheLinkNamesTheFileClearAllWouldSend) {
    testsupport::DriveSimProcess drive;
    testsupport::DriveSimProcess other({"--identity", "0x0502"});
    ServerProcess server(
        serverEnv(folder, {{"VORTANMB32_COM1", QString::fromStdString(drive.ptyPath())},
                           {"VORTANMB32_COM2", QString::fromStdString(other.ptyPath())},
                           {"TZ", "EST5"}})); // five hours behind UTC all year
    BusLink link;
    const auto clearAllFile = [&link] {
        const QDBusMessage reply = link.call("GetClearAllFile");
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments();
    };
    EXPECT_EQ(clearAllFile(), (QVariantList{false, QString(), QString()}));

    const auto port = [](short n) { return QVariant::fromValue<short>(n); };
    ASSERT_TRUE(link.value("SetCommsParameters", {port(1), 9600, port(1)}).toBool());
    ASSERT_TRUE(waitUntil([&] { return link.value("GetDriveSWVersion").toInt() == 21; }));
    const QString file = folder.filePath("7710QF21.HEX");
    EXPECT_EQ(clearAllFile(), (QVariantList{false, file, QString()}));

    { std::ofstream(file.toStdString(), std::ios::binary) << ":00000001FF\r\n"; }
    const timespec times[2] = {{1767225600, 0}, {1767225600, 0}}; // 2026-01-01 00:00:00 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    EXPECT_EQ(clearAllFile(), (QVariantList{true, file, QString("2025-12-31T19:00:00-05:00")}));
    EXPECT_EQ(link.value("Status").toInt(), 0) << "asking started nothing";

    ASSERT_TRUE(link.value("SetCommsParameters", {port(2), 9600, port(1)}).toBool());
    ASSERT_TRUE(waitUntil([&] { return link.value("GetDriveID").toInt() == 0x0502; }));
    EXPECT_EQ(clearAllFile(), (QVariantList{false, QString(), QString()}));
}

TEST_F(ServerTest, OperationsEndHonestly) {
    ServerProcess server(serverEnv(folder));
    BusLink link;
    QSignalSpy ends(&link.iface(), SIGNAL(EndProcess()));
    QSignalSpy status(&link.iface(), SIGNAL(UpdateStatus(QString)));
    EXPECT_EQ(link.value("Status").toInt(), 0);
    EXPECT_TRUE(link.value("SendSystemCode", {QString("X21.HEX")}).toBool());
    ASSERT_TRUE(ends.wait(kStartTimeoutMs));
    EXPECT_EQ(link.value("Status").toInt(), -1);
    EXPECT_EQ(link.value("StatusMessage").toString(),
              "Error sending system code - Invalid hex file");
    ASSERT_TRUE(waitUntil([&] { return status.count() >= 1; }));
    EXPECT_EQ(status.last().at(0).toString(), "Error sending system code - Invalid hex file");
    EXPECT_TRUE(link.value("SendQuilloProg", {QString("a.qlo"), true}).toBool());
    ASSERT_TRUE(ends.wait(kStartTimeoutMs));
    EXPECT_EQ(link.value("Progress").toInt(), 0);
}

TEST_F(ServerTest, OnlyTheCreatorIsServed) {
    ServerProcess server(serverEnv(folder));
    BusLink link;
    QDBusConnection intruder =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "intruder");
    for (const char* method : {"GetDriveID", "Cancel", "StatusMessage", "Release"}) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, link.path(), kLinkInterface, method);
        const QDBusMessage reply = intruder.call(call, QDBus::Block, kStartTimeoutMs);
        EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.AccessDenied") << method;
    }
    // The creator is still served, the object still there.
    EXPECT_EQ(link.value("GetDriveID").toInt(), 0);
    QDBusConnection::disconnectFromBus("intruder");
}

TEST_F(ServerTest, WrongArgumentTypesAreRefusedAndTheServerLivesOn) {
    ServerProcess server(serverEnv(folder));
    BusLink link;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, link.path(), kLinkInterface, "SetCommsParameters");
    call << QString("1") << QString("9600") << QString("1");
    const QDBusMessage reply = link.bus().call(call, QDBus::Block, kStartTimeoutMs);
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    // Values out of every range arrive as what the types allow and are survived.
    EXPECT_FALSE(
        link.value("SetCommsParameters", {QVariant::fromValue<short>(-32768), -2147483647 - 1,
                                          QVariant::fromValue<short>(32767)})
            .toBool());
    EXPECT_EQ(link.value("Status").toInt(), 0);
}

TEST_F(ServerTest, ReleaseEndsTheObjectAndThenTheServer) {
    ServerProcess server(serverEnv(folder));
    BusLink link;
    link.call("Release");
    EXPECT_TRUE(waitUntil([&] { return !introspect(link.path()).contains(kLinkInterface); }));
    EXPECT_TRUE(server.waitForExit(kStartTimeoutMs));
    EXPECT_EQ(server.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process().exitCode(), 0);
}

TEST_F(ServerTest, CreatorLeavingTheBusEndsItsObject) {
    QProcessEnvironment env = serverEnv(folder);
    env.insert("VORTANLINK_IDLE_EXIT_MS", "60000");
    ServerProcess server(env);
    QString path;
    {
        QDBusConnection creator =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "creator");
        BusLink link(creator);
        path = link.path();
        ASSERT_TRUE(introspect(path).contains(kLinkInterface));
    }
    QDBusConnection::disconnectFromBus("creator");
    EXPECT_TRUE(waitUntil([&] { return !introspect(path).contains(kLinkInterface); }));
    // The server goes on serving new clients.
    BusLink next;
    EXPECT_EQ(next.value("Status").toInt(), 0);
}

// A poll waits for a reply that keeps trickling in a byte at a time; calls made meanwhile are
// answered from inside that wait, and a Cancel made there is seen by the next operation.
TEST_F(ServerTest, CallsReachALinkWaitingForAReply) {
    testsupport::PtyPair pty;
    ServerProcess server(
        serverEnv(folder, {{"VORTANMB32_COM1", QString::fromStdString(pty.slavePath())}}));
    BusLink link;
    QSignalSpy info(&link.iface(), SIGNAL(UpdateDriveInfo(QString, QString)));
    QSignalSpy status(&link.iface(), SIGNAL(UpdateStatus(QString)));
    ASSERT_TRUE(link.value("SetCommsParameters",
                           {QVariant::fromValue<short>(1), 9600, QVariant::fromValue<short>(1)})
                    .toBool());
    // The first poll's probe.
    const auto request = pty.readMaster(8, std::chrono::milliseconds(kStartTimeoutMs));
    ASSERT_EQ(request.size(), 8U);

    Trickle trickle(pty, 200); // about 8 s
    link.call("Cancel");
    EXPECT_EQ(link.value("Status").toInt(), 0);
    EXPECT_EQ(link.value("StatusMessage").toString(), "Connected to COM 1 - 9600,e,8,1");
    // Answered long before the reply wait could have ended on its own.
    EXPECT_GT(trickle.stop(), 0);

    ASSERT_TRUE(waitUntil([&] { return info.count() >= 2; }));
    EXPECT_EQ(info[1][0].toString(), "No drive detected");
    status.clear();
    QSignalSpy ends(&link.iface(), SIGNAL(EndProcess()));
    EXPECT_TRUE(link.value("GetSystemCode").toBool());
    ASSERT_TRUE(ends.wait(kStartTimeoutMs));
    ASSERT_TRUE(waitUntil([&] { return status.count() >= 2; }));
    EXPECT_EQ(status[0][0].toString(), " "); // the cancel was there to be consumed
}

// Releasing a link whose poll is stuck in a reply wait ends that wait at once.
TEST_F(ServerTest, ReleaseEndsALinkThatWaitsForAReply) {
    testsupport::PtyPair pty;
    ServerProcess server(
        serverEnv(folder, {{"VORTANMB32_COM1", QString::fromStdString(pty.slavePath())}}));
    BusLink link;
    ASSERT_TRUE(link.value("SetCommsParameters",
                           {QVariant::fromValue<short>(1), 9600, QVariant::fromValue<short>(1)})
                    .toBool());
    ASSERT_EQ(pty.readMaster(8, std::chrono::milliseconds(kStartTimeoutMs)).size(), 8U);
    Trickle trickle(pty, 250); // about 10 s
    link.call("Release");
    EXPECT_TRUE(server.waitForExit(kStartTimeoutMs));
    EXPECT_GT(trickle.stop(), 0);
    EXPECT_EQ(server.process().exitCode(), 0);
}

TEST_F(ServerTest, TwoLinksPollTwoDrivesSideBySide) {
    testsupport::DriveSimProcess first;
    testsupport::DriveSimProcess second({"--identity", "0x0702", "--sw", "35"});
    ServerProcess server(
        serverEnv(folder, {{"VORTANMB32_COM1", QString::fromStdString(first.ptyPath())},
                           {"VORTANMB32_COM2", QString::fromStdString(second.ptyPath())}}));
    BusLink one;
    BusLink two;
    QSignalSpy infoOne(&one.iface(), SIGNAL(UpdateDriveInfo(QString, QString)));
    QSignalSpy infoTwo(&two.iface(), SIGNAL(UpdateDriveInfo(QString, QString)));
    const auto port = [](short n) { return QVariant::fromValue<short>(n); };
    ASSERT_TRUE(one.value("SetCommsParameters", {port(1), 9600, port(1)}).toBool());
    ASSERT_TRUE(two.value("SetCommsParameters", {port(2), 9600, port(1)}).toBool());
    const auto described = [](const QSignalSpy& spy, const QString& text) {
        for (const auto& args : spy)
            if (args.at(0).toString() == text)
                return true;
        return false;
    };
    const QString primeText = "Halvec Prime 12.5A 400V, S/W Ver 2.1, H/W Ver 1.0";
    const QString twinText = "Twin Prime 12.5A 400V, S/W Ver 3.5, H/W Ver 1.0";
    EXPECT_TRUE(
        waitUntil([&] { return described(infoOne, primeText) && described(infoTwo, twinText); }));
    EXPECT_EQ(one.value("GetDriveType").toString(), primeText);
    EXPECT_EQ(two.value("GetDriveType").toString(), twinText);
    EXPECT_EQ(two.value("GetDriveSWVersion").toInt(), 35);
    EXPECT_EQ(one.value("GetDriveBytesFree").toInt(), 12288);
    // Each link keeps its own trace.
    EXPECT_TRUE(QFile::exists(folder.filePath("Tesmark.log")));
    EXPECT_EQ(logFiles(folder), (QStringList{"Tesmark-2.log", "Tesmark.log"}));
}

TEST_F(ServerTest, LinksAreCappedPerConnectionAndPerServer) {
    ServerProcess server(serverEnv(folder, {{"VORTANLINK_IDLE_EXIT_MS", "60000"}}));
    constexpr int kClients = 9;
    const auto client = [](int n) {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             "client" + QString::number(n));
    };
    const auto refusal = [&](int n) {
        const QDBusMessage reply = createLink(client(n));
        return reply.errorName() + ": " + reply.errorMessage();
    };
    std::vector<std::vector<std::unique_ptr<BusLink>>> links(kClients);
    const auto fill = [&](int n, std::size_t count) {
        while (links[n].size() < count)
            links[n].push_back(std::make_unique<BusLink>(client(n)));
    };

    fill(0, 8);
    EXPECT_EQ(refusal(0), "org.freedesktop.DBus.Error.LimitsExceeded: This connection already has "
                          "8 link objects, the most one connection may have: release one first");
    for (int n = 1; n < 8; ++n)
        fill(n, 8);
    EXPECT_EQ(refusal(8), "org.freedesktop.DBus.Error.LimitsExceeded: The server already serves "
                          "64 link objects, the most it may serve: release one first");
    EXPECT_EQ(links[0][7]->value("Status").toInt(), 0);

    // A released link's slot is free as soon as Release has answered.
    ASSERT_EQ(links[0].back()->call("Release").type(), QDBusMessage::ReplyMessage);
    links[0].pop_back();
    fill(0, 8);
    ASSERT_EQ(links[1].back()->call("Release").type(), QDBusMessage::ReplyMessage);
    links[1].pop_back();
    fill(8, 1);
    EXPECT_EQ(links[8][0]->value("Status").toInt(), 0);

    links.clear();
    for (int n = 0; n < kClients; ++n)
        QDBusConnection::disconnectFromBus("client" + QString::number(n));
}

// A thread that cannot be created (here: no address space left for its stack) must not wedge
// the server: CreateLink gets an error at once, everything else goes on.
TEST_F(ServerTest, ALinkWhoseThreadCannotStartIsRefusedAndTheServerLivesOn) {
    ServerProcess server(serverEnv(folder, {{"VORTANLINK_IDLE_EXIT_MS", "60000"}}));
    BusLink first;
    QDBusMessage refused;
    {
        AddressSpaceLimit limit(server.pid(), 1 << 20);
        ASSERT_TRUE(limit.applied());
        refused = createLink();
        EXPECT_EQ(first.value("Status").toInt(), 0);
    }
    std::cout << "CreateLink while no thread can start: " << refused.errorName().toStdString()
              << ": " << refused.errorMessage().toStdString() << std::endl;
    EXPECT_EQ(refused.errorName(), "org.freedesktop.DBus.Error.NoMemory");
    EXPECT_EQ(refused.errorMessage(), "No thread could be started for a new link object: the "
                                      "server is out of memory or threads");

    BusLink second;
    EXPECT_EQ(second.value("Status").toInt(), 0);
    EXPECT_EQ(first.value("Status").toInt(), 0);
    server.process().terminate();
    EXPECT_TRUE(server.waitForExit(kStartTimeoutMs));
    EXPECT_EQ(server.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process().exitCode(), 0);
}

// When Release has answered, the object is off the bus and has closed its port and its log.
TEST_F(ServerTest, ReleaseAnswersOnceTheLinkIsGone) {
    testsupport::PtyPair pty;
    const QString port = QString::fromStdString(pty.slavePath());
    ServerProcess server(
        serverEnv(folder, {{"VORTANMB32_COM1", port}, {"VORTANLINK_IDLE_EXIT_MS", "60000"}}));
    BusLink link;
    ASSERT_TRUE(link.value("SetCommsParameters",
                           {QVariant::fromValue<short>(1), 9600, QVariant::fromValue<short>(1)})
                    .toBool());
    const QString log = folder.filePath("Tesmark.log");
    ASSERT_TRUE(server.openFiles().contains(port));
    ASSERT_TRUE(server.openFiles().contains(log));

    ASSERT_EQ(link.call("Release").type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(introspect(link.path()).contains(kLinkInterface));
    const QStringList open = server.openFiles();
    EXPECT_FALSE(open.contains(port));
    EXPECT_FALSE(open.contains(log));
}

// A pipe under the log's name once held the server in its open for good: CreateLink never
// answered and only SIGKILL ended it. Now the link logs nothing, says why, and is served.
TEST_F(ServerTest, APipeUnderTheLogsNameTurnsLoggingOffAndTheServerStaysServiceable) {
    const QString log = folder.filePath("Tesmark.log");
    ASSERT_EQ(::mkfifo(QFile::encodeName(log).constData(), 0600), 0);
    const struct {
        const char* what;
        bool reader; // with one, opening the pipe for writing succeeds at once
        QString reason;
    } cases[] = {
        {"nobody reads the pipe", false, "No such device or address"},
        {"the pipe is read", true, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int reader =
            c.reader ? ::open(QFile::encodeName(log).constData(), O_RDONLY | O_NONBLOCK) : -1;
        ServerProcess server(serverEnv(folder));
        for (int i = 0; i < 2; ++i) {
            BusLink link;
            EXPECT_EQ(link.value("Status").toInt(), 0);
            ASSERT_EQ(link.call("Release").type(), QDBusMessage::ReplyMessage);
        }
        if (reader >= 0) {
            char byte = 0;
            EXPECT_EQ(::read(reader, &byte, 1), 0); // nothing was written, no writer is left
            ::close(reader);
        }
        server.process().terminate();
        EXPECT_TRUE(server.waitForExit(kStartTimeoutMs));
        EXPECT_EQ(server.process().exitStatus(), QProcess::NormalExit);
        // Said by each of the two links.
        EXPECT_EQ(server.errorOutput().count("no log - " + log + ": " + c.reason), 2);
    }
}

TEST_F(ServerTest, ALinkCreatedRightAfterAReleaseLogsToTheMainFile) {
    ServerProcess server(serverEnv(folder, {{"VORTANLINK_IDLE_EXIT_MS", "60000"}}));
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        BusLink link;
        ASSERT_EQ(logFiles(folder), QStringList{"Tesmark.log"});
        ASSERT_EQ(link.call("Release").type(), QDBusMessage::ReplyMessage);
        // The next link must make the file anew.
        ASSERT_TRUE(QFile::remove(folder.filePath("Tesmark.log")));
    }
}

// Each program load starts the log afresh and keeps the one before: ten loads leave ten logs,
// the newest kept first, the link's first log dropped. A new link replaces only the current one.
TEST_F(ServerTest, TenOperationsLeaveTenLogsNewestFirst) {
    testsupport::DriveSimProcess drive;
    ServerProcess server(
        serverEnv(folder, {{"VORTANMB32_COM1", QString::fromStdString(drive.ptyPath())},
                           {"VORTANLINK_IDLE_EXIT_MS", "60000"}}));
    auto link = std::make_unique<BusLink>();
    QSignalSpy ends(&link->iface(), SIGNAL(EndProcess()));
    ASSERT_TRUE(link->value("SetCommsParameters",
                            {QVariant::fromValue<short>(1), 9600, QVariant::fromValue<short>(1)})
                    .toBool());
    ASSERT_TRUE(waitUntil([&] { return link->value("GetDriveID").toInt() != 0; }));
    const auto programFile = [&](int run) {
        return folder.filePath(QString("prog-%1.qlo").arg(run));
    };
    for (int run = 1; run <= 10; ++run) {
        std::ofstream(programFile(run).toStdString(), std::ios::binary)
            << "SECTION main SIZE 2 CODE START\nWORD " << run << "\nENDSECTION\n";
        ASSERT_TRUE(link->value("SendQuilloProg", {programFile(run), false}).toBool());
        ASSERT_TRUE(ends.wait(kStartTimeoutMs));
        ASSERT_EQ(link->value("StatusMessage").toString(), programFile(run) + " loaded");
    }
    // The drive took all ten.
    ASSERT_EQ(QString::fromStdString(drive.command("registrations").at(0))
                  .split(' ', Qt::SkipEmptyParts)
                  .size(),
              1 + 10);

    QStringList names{"Tesmark.log"};
    for (int n = 1; n <= 9; ++n)
        names << QString("Tesmark.%1.log").arg(n);
    names.sort();
    ASSERT_EQ(logFiles(folder), names);
    const auto contents = [&](const QString& name) {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Log n holds the load n before the current one, whole: header, its file, its frames, its end.
    QList<QByteArray> kept;
    for (int n = 0; n <= 9; ++n) {
        const QString name = n == 0 ? QString("Tesmark.log") : QString("Tesmark.%1.log").arg(n);
        SCOPED_TRACE(name.toStdString());
        const QByteArray log = contents(name);
        const QByteArray file = programFile(10 - n).toUtf8();
        EXPECT_TRUE(log.startsWith("Tesmark Log file Opened ")) << log.left(80).toStdString();
        EXPECT_EQ(log.count("Tesmark Log file Opened "), 1);
        EXPECT_TRUE(log.contains("\r\nLoading " + file + "\r\n")) << log.toStdString();
        EXPECT_TRUE(log.contains("\r\n>>>>  01 ")) << log.toStdString();
        EXPECT_TRUE(log.endsWith("\r\n" + file + " loaded\r\n")) << log.right(200).toStdString();
        EXPECT_EQ(log.count("Loading "), 1);
        if (n > 0)
            kept << log;
    }

    ASSERT_EQ(link->call("Release").type(), QDBusMessage::ReplyMessage);
    link.reset();
    BusLink next;
    EXPECT_EQ(next.value("Status").toInt(), 0);
    EXPECT_EQ(logFiles(folder), names);
    EXPECT_FALSE(contents("Tesmark.log").contains("Loading "));
    for (int n = 1; n <= 9; ++n)
        EXPECT_EQ(contents(QString("Tesmark.%1.log").arg(n)), kept.at(n - 1)) << n;
}

TEST_F(ServerTest, ASecondaryLogTakesTheLowestFreeNumber) {
    ServerProcess server(serverEnv(folder, {{"VORTANLINK_IDLE_EXIT_MS", "60000"}}));
    BusLink first;
    auto second = std::make_unique<BusLink>();
    EXPECT_EQ(logFiles(folder), (QStringList{"Tesmark-2.log", "Tesmark.log"}));
    ASSERT_EQ(second->call("Release").type(), QDBusMessage::ReplyMessage);
    second.reset();
    ASSERT_TRUE(QFile::remove(folder.filePath("Tesmark-2.log")));
    BusLink third;
    EXPECT_EQ(logFiles(folder), (QStringList{"Tesmark-2.log", "Tesmark.log"}));
    EXPECT_EQ(third.value("Status").toInt(), 0);
}

// A system code file for the drive-sim default drive: `blocks` records of 32 bytes from 0.
std::string systemCodeFile(int blocks) {
    std::string text = ";2.1,1.0,3.0 Prime Software V2.1 15 Dec 2026\r\n";
    char line[80];
    for (int b = 0; b < blocks; ++b) {
        const unsigned address = static_cast<unsigned>(b) * 32;
        unsigned sum = 32 + (address >> 8) + (address & 0xFF);
        int at = std::snprintf(line, sizeof line, ":20%04X00", address);
        for (unsigned i = 0; i < 32; ++i) {
            const unsigned byte = (address + i * 7 + static_cast<unsigned>(b)) & 0xFF;
            sum += byte;
            at +=
                std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02X", byte);
        }
        std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02X\r\n",
                      (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
    }
    return text + ":00000001FF\r\n";
}

// The key=value lines of the one record of a download cut short in the folder; empty when
// there is not exactly one.
std::map<QString, QString> cutShortRecord(const QTemporaryDir& folder) {
    const QStringList names =
        QDir(folder.path()).entryList({"IncompleteDownload-*"}, QDir::Files | QDir::System);
    if (names.size() != 1)
        return {};
    QFile file(folder.filePath(names[0]));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::map<QString, QString> fields;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (const qsizetype equals = line.indexOf('='); equals > 0)
            fields[QString::fromUtf8(line.left(equals))] = QString::fromUtf8(line.mid(equals + 1));
    return fields;
}

// Killed while it writes the flash, the server leaves the record of the download behind, and
// the next server process shows it for the drive on that port.
TEST_F(ServerTest, ADownloadCutShortByAKilledServerIsShownByTheNextServer) {
    // The line's own time at 9600 bit/s (no speed register), so that the sending lasts.
    testsupport::DriveSimProcess drive({"--erase-time", "0", "--no-speed-register", "--line-time"});
    drive.command("poke 0x30000 5A5A");
    const QString code = folder.filePath("7710QF21.HEX");
    {
        QFile file(code);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(systemCodeFile(256)));
    }
    const QProcessEnvironment env =
        serverEnv(folder, {{"VORTANMB32_COM1", QString::fromStdString(drive.ptyPath())}});
    const auto port1 = [](BusLink& link) {
        return link
            .value("SetCommsParameters",
                   {QVariant::fromValue<short>(1), 9600, QVariant::fromValue<short>(1)})
            .toBool();
    };
    {
        ServerProcess server(env);
        BusLink link;
        QSignalSpy status(&link.iface(), SIGNAL(UpdateStatus(QString)));
        ASSERT_TRUE(port1(link));
        ASSERT_TRUE(link.value("SendSystemCode", {code}).toBool());
        ASSERT_TRUE(waitUntil([&] {
            return std::any_of(status.begin(), status.end(), [&](const QVariantList& args) {
                return args.at(0).toString() == "Sending " + code;
            });
        }));
        ::kill(static_cast<pid_t>(server.pid()), SIGKILL);
        ASSERT_TRUE(server.waitForExit(kStartTimeoutMs));
    }
    EXPECT_EQ(drive.memory(0x30000, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}))
        << "the flash was not erased";
    auto record = cutShortRecord(folder);
    EXPECT_EQ(record["device"], QString::fromStdString(drive.ptyPath()));
    EXPECT_EQ(record["file"], code);
    EXPECT_EQ(record["identity"], "1025");
    const QString time = record["time"];
    const QString cutShort = "Download cut short at " + time.left(10) + " " + time.mid(11, 5) +
                             " (7710QF21.HEX) - if this is that drive, send its system code again";

    ServerProcess next(env);
    BusLink link;
    QSignalSpy info(&link.iface(), SIGNAL(UpdateDriveInfo(QString, QString)));
    ASSERT_TRUE(port1(link));
    const auto shown = [&](const QString& driveType, const QString& memory) {
        return waitUntil([&] {
            return std::any_of(info.begin(), info.end(), [&](const QVariantList& args) {
                return args.at(0).toString() == driveType && args.at(1).toString() == memory;
            });
        });
    };
    EXPECT_TRUE(shown("Halvec Prime 12.5A 400V, S/W Ver 2.1, H/W Ver 1.0", cutShort));
    drive.command("silent on");
    EXPECT_TRUE(
        shown("No drive detected", cutShort + " - set address 10 to use the drive's loader"));
    EXPECT_EQ(cutShortRecord(folder)["time"], time); // the poll only reads it
}

} // namespace
