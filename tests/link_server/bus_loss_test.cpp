// The server on a bus that goes away (a desktop session or a private test bus ending) must
// not linger with its links: nobody can reach or release them any more.
#include "server_fixture.h"

#include <QProcess>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

TEST(BusLoss, ServerExitsWhenItsBusEnds) {
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForStarted(linktest::kStartTimeoutMs));
    ASSERT_TRUE(daemon.waitForReadyRead(linktest::kStartTimeoutMs));
    const QByteArray address = daemon.readLine().trimmed();
    ASSERT_FALSE(address.isEmpty());
    // Before anything in this process touches the session bus.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
    linktest::ensureApplication();

    // A long idle time, so that only the lost bus can end the server within the test.
    QProcessEnvironment env;
    env.insert("VORTANLINK_IDLE_EXIT_MS", "3600000");
    linktest::ServerProcess server(env);
    linktest::BusLink link;
    ASSERT_FALSE(link.path().isEmpty());

    daemon.terminate();
    ASSERT_TRUE(daemon.waitForFinished(linktest::kStartTimeoutMs));
    EXPECT_TRUE(server.waitForExit(linktest::kStartTimeoutMs))
        << "the server outlived its bus: " << server.errorOutput().toStdString();
}

} // namespace
