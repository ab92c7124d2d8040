// The link server as a client meets it: a VortanLink process on the test's private session
// bus, drives on pseudo-terminals.
#include "drive_sim_process.h"
#include "pty_pair.h"
#include "server_fixture.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace linktest;

namespace {

QProcessEnvironment serverEnv(const QTemporaryDir& folder,
                              std::initializer_list<std::pair<QString, QString>> more = {}) {
    QProcessEnvironment env;
    env.insert("VORTANLINK_APP_FOLDER", folder.path());
    env.insert("VORTANLINK_IDLE_EXIT_MS", "500");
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
    QFile file(QStringLiteral(LINK_DBUS_DIR "/") + name);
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

    LinkObject link;
    EXPECT_TRUE(link.path().startsWith("/com/vortan/VortanLink/link/"))
        << link.path().toStdString();
    const QStringList members = membersOf(introspect(link.path()), kLinkInterface);
    EXPECT_EQ(members,
              membersOf(interfaceFile("com.vortan.VortanLink.clsVortanLink.xml"), kLinkInterface));
    EXPECT_EQ(members.size(), 22);
}

TEST_F(ServerTest, OperationsEndHonestlyWhileNotAvailable) {
    ServerProcess server(serverEnv(folder));
    LinkObject link;
    QSignalSpy ends(&link.iface(), SIGNAL(EndProcess()));
    QSignalSpy status(&link.iface(), SIGNAL(UpdateStatus(QString)));
    EXPECT_EQ(link.value("Status").toInt(), 0);
    EXPECT_TRUE(link.value("SendSystemCode", {QString("X21.HEX")}).toBool());
    ASSERT_TRUE(ends.wait(kStartTimeoutMs));
    EXPECT_EQ(link.value("Status").toInt(), -1);
    EXPECT_EQ(link.value("StatusMessage").toString(),
              "Sending system code is not available in this version");
    ASSERT_TRUE(waitUntil([&] { return status.count() >= 1; }));
    EXPECT_EQ(status.last().at(0).toString(),
              "Sending system code is not available in this version");
    EXPECT_TRUE(link.value("SendQuilloProg", {QString("a.qlo"), true}).toBool());
    ASSERT_TRUE(ends.wait(kStartTimeoutMs));
    EXPECT_EQ(link.value("Progress").toInt(), 0);
}

TEST_F(ServerTest, OnlyTheCreatorIsServed) {
    ServerProcess server(serverEnv(folder));
    LinkObject link;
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
    LinkObject link;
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
    LinkObject link;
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
        LinkObject link(creator);
        path = link.path();
        ASSERT_TRUE(introspect(path).contains(kLinkInterface));
    }
    QDBusConnection::disconnectFromBus("creator");
    EXPECT_TRUE(waitUntil([&] { return !introspect(path).contains(kLinkInterface); }));
    // The server goes on serving new clients.
    LinkObject next;
    EXPECT_EQ(next.value("Status").toInt(), 0);
}

// A poll waits for a reply that keeps trickling in a byte at a time; calls made meanwhile are
// answered from inside that wait, and a Cancel made there is seen by the next operation.
TEST_F(ServerTest, CallsReachALinkWaitingForAReply) {
    testsupport::PtyPair pty;
    ServerProcess server(
        serverEnv(folder, {{"VORTANMB32_COM1", QString::fromStdString(pty.slavePath())}}));
    LinkObject link;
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
    LinkObject link;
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
    LinkObject one;
    LinkObject two;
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
    EXPECT_TRUE(QFile::exists(folder.filePath("Tesmark-" + two.path().section('/', -1) + ".log")));
}

} // namespace
