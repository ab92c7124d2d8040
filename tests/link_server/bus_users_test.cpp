// The server on a bus that admits other users than the one running it (a system-wide or a
// misconfigured bus): it reads and writes files with its owner's rights, so it must serve its
// own user's connections only. A private bus that lets anybody in, the real server on it, and a
// call made as the user "nobody" through dbus-send.
#include "server_fixture.h"
#include "temp_folder.h"

#include <QProcess>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kNobody = "65534";

// A session bus listening in folder, where any user may connect.
void writeOpenBusConfig(const std::filesystem::path& config, const std::filesystem::path& folder) {
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path="
                          << (folder / "bus").string()
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow user=\"*\"/>\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
}

TEST(BusUsers, AnotherUserIsRefusedAtCreateLink) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    if (const std::string why = whyNobodyCannotReach(tempParentForOthers()); !why.empty())
        GTEST_SKIP() << why;
    TempFolder folder(tempParentForOthers());
    ::chmod(folder.path().c_str(), 0755);
    const std::filesystem::path config = folder.path() / "bus.conf";
    writeOpenBusConfig(config, folder.path());

    QProcess daemon;
    const QByteArray address =
        linktest::startOwnBus(daemon, {"--config-file=" + QString::fromStdString(config.string())});
    ASSERT_FALSE(address.isEmpty());
    linktest::ensureApplication();

    linktest::ServerProcess server;
    linktest::BusLink own; // the server's own user is served
    ASSERT_FALSE(own.path().isEmpty());

    QProcess other;
    other.start("setpriv", {"--reuid", kNobody, "--regid", kNobody, "--clear-groups", "dbus-send",
                            "--bus=" + QString::fromUtf8(address), "--print-reply",
                            "--dest=com.vortan.VortanLink", "/com/vortan/VortanLink",
                            "com.vortan.VortanLink.Factory.CreateLink"});
    ASSERT_TRUE(other.waitForFinished(linktest::kStartTimeoutMs));
    const QString said =
        QString::fromUtf8(other.readAllStandardOutput() + other.readAllStandardError());
    EXPECT_NE(other.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains("org.freedesktop.DBus.Error.AccessDenied")) << said.toStdString();
    EXPECT_FALSE(said.contains("/com/vortan/VortanLink/link/")) << said.toStdString();
    // The server's own word on it, in its log on stderr.
    QString logged = server.errorOutput();
    server.process().setReadChannel(QProcess::StandardError);
    while (!logged.contains('\n') && server.process().waitForReadyRead(linktest::kStartTimeoutMs))
        logged += server.errorOutput();
    EXPECT_TRUE(logged.contains("CreateLink from")) << logged.toStdString();

    daemon.terminate();
    daemon.waitForFinished(linktest::kStartTimeoutMs);
}

} // namespace
