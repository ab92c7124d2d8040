// The server on a bus that goes away (a desktop session or a private test bus ending) must
// not linger with its links: nobody can reach or release them any more.
#include "server_fixture.h"

#include <QProcess>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

TEST(BusLoss, ServerExitsWhenItsBusEnds) {
    QProcess daemon;
    ASSERT_FALSE(linktest::startOwnBus(daemon, {"--session"}).isEmpty());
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
