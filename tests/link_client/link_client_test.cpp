// The client library on a private session bus (run under dbus-run-session): it starts the
// server from its own folder, reaches the link object and its signals through the generated
// proxies, notices the server's end and starts it again for a new link.
#include "drive_sim_process.h"
#include "gtest_exit.h"
#include "link_client.h"
#include "link_names.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

// Runs the event loop until done() holds after one of the sender's signals, or for a generous
// time-out; returns done().
template <typename Sender, typename Signal, typename Done>
bool waitFor(Sender* sender, Signal signal, Done done) {
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

bool serverRunning() {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(linknames::kService);
}

TEST(LinkClient, StartsTheServerAndReachesTheLinkObject) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString port = folder.filePath("com1");
    testsupport::DriveSimProcess drive({"--link", port.toStdString()});
    ::setenv("VORTANMB32_COM1", port.toLocal8Bit().constData(), 1);
    ::setenv("VORTANLINK_APP_FOLDER", folder.path().toLocal8Bit().constData(), 1);
    ASSERT_FALSE(serverRunning());

    linkclient::LinkClient client;
    ASSERT_TRUE(client.connectToServer(60000)) << client.error().toStdString();
    EXPECT_TRUE(serverRunning());

    QStringList statuses;
    QString driveType;
    LinkProxy* link = client.link();
    ASSERT_NE(link, nullptr);
    QObject::connect(link, &LinkProxy::UpdateStatus, [&](const QString& s) { statuses << s; });
    QObject::connect(link, &LinkProxy::UpdateDriveInfo,
                     [&](const QString& type, const QString&) { driveType = type; });
    QDBusPendingReply<bool> opened = link->SetCommsParameters(1, 9600, 1);
    opened.waitForFinished();
    ASSERT_TRUE(opened.isValid()) << opened.error().message().toStdString();
    EXPECT_TRUE(opened.value());
    EXPECT_TRUE(waitFor(link, &LinkProxy::UpdateStatus, [&] {
        return statuses.contains("Connected to COM 1 - 9600,e,8,1");
    })) << statuses.join('|').toStdString();
    EXPECT_TRUE(waitFor(link, &LinkProxy::UpdateDriveInfo, [&] {
        return driveType.startsWith("Halvec Prime");
    })) << driveType.toStdString();
    QDBusPendingReply<> cancelled = link->Cancel();
    cancelled.waitForFinished();
    EXPECT_FALSE(cancelled.isError()) << cancelled.error().message().toStdString();

    // The server ends as a crash would: the client says so and drops the proxy.
    bool lost = false;
    QObject::connect(&client, &linkclient::LinkClient::serverLost, [&] { lost = true; });
    const uint pid =
        QDBusConnection::sessionBus().interface()->servicePid(linknames::kService).value();
    ASSERT_NE(pid, 0U);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_TRUE(waitFor(&client, &linkclient::LinkClient::serverLost, [&] { return lost; }));
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.link(), nullptr);
    EXPECT_FALSE(client.error().isEmpty());

    // A new link starts the server again.
    ASSERT_TRUE(client.connectToServer(60000)) << client.error().toStdString();
    EXPECT_TRUE(serverRunning());
    ASSERT_NE(client.link(), nullptr);
    QDBusPendingReply<int> status = client.link()->Status();
    status.waitForFinished();
    EXPECT_TRUE(status.isValid()) << status.error().message().toStdString();
}

// Without waiting: the call returns at once, and the link object comes with connected(); a
// connect that replaces a live link lets the old one go (the server keeps only the new one).
TEST(LinkClient, ConnectsWithoutWaiting) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ::setenv("VORTANLINK_APP_FOLDER", folder.path().toLocal8Bit().constData(), 1);
    linkclient::LinkClient client;
    QString first;
    for (int round = 0; round < 2; ++round) {
        int connected = 0;
        const auto counted =
            QObject::connect(&client, &linkclient::LinkClient::connected, [&] { ++connected; });
        client.connectToServerAsync(60000);
        EXPECT_TRUE(client.isConnecting());
        EXPECT_EQ(client.link(), nullptr);
        EXPECT_TRUE(waitFor(&client, &linkclient::LinkClient::connected, [&] {
            return connected > 0;
        })) << client.error().toStdString();
        QObject::disconnect(counted);
        EXPECT_EQ(connected, 1);
        EXPECT_FALSE(client.isConnecting());
        ASSERT_NE(client.link(), nullptr);
        QDBusPendingReply<int> status = client.link()->Status();
        status.waitForFinished();
        EXPECT_TRUE(status.isValid()) << status.error().message().toStdString();
        if (round == 0) {
            first = client.link()->path();
            continue;
        }
        EXPECT_NE(client.link()->path(), first);
        // The old link object is gone from the server.
        LinkProxy old(linknames::kService, first, QDBusConnection::sessionBus());
        QDBusPendingReply<int> gone = old.Status();
        gone.waitForFinished();
        EXPECT_TRUE(gone.isError());
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return testsupport::runAllTests();
}
