// The serial channel: settings text, port numbers and the library it loads at first use.
#include "line_rig.h"
#include "link_error.h"
#include "pty_pair.h"
#include "serial_channel.h"
#include "server_fixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using linktest::errorNumber;
using linktest::linkError;
using vortan::SerialChannel;
using vortan::ServerError;

namespace {

std::vector<std::filesystem::path> libraryFolder() {
    return {linktest::binDir().toStdString()};
}

TEST(ChannelSettingsTest, ParsesFieldByField) {
    struct Case {
        const char* text;
        std::int32_t error; // 0, or the error the write ends with
        const char* readBack;
    };
    // Each case starts from 19200,o,7,2.
    const Case table[] = {
        {"9600,e,8,1", 0, "9600,e,8,1"},
        {"9600,E,8,1", 0, "9600,o,8,1"}, // upper case is not a parity letter
        {"9600,n,8,2", 0, "9600,n,8,2"},
        {" 4800 ,x, 7 ,1 ", 0, "4800,o,7,1"},
        {"9600.5,e,8,1", 0, "9600,e,8,1"}, // rounded half to even
        {"9600", vortan::platform::TypeMismatch, "9600,o,7,2"},
        {"9600,e", vortan::platform::TypeMismatch, "9600,e,7,2"},
        {"9600,e,8", vortan::platform::TypeMismatch, "9600,e,8,2"},
        {"fast,e,8,1", vortan::platform::TypeMismatch, "19200,o,7,2"},
        {"9600,e,eight,1", vortan::platform::TypeMismatch, "9600,e,7,2"},
        {"99999999999,e,8,1", vortan::platform::Overflow, "19200,o,7,2"},
        {"", vortan::platform::TypeMismatch, "19200,o,7,2"},
        {"-9600,e,8,1,extra", 0, "-9600,e,8,1"},
    };
    for (const Case& c : table) {
        SerialChannel channel(libraryFolder());
        channel.Settings("19200,o,7,2");
        EXPECT_EQ(errorNumber([&] { channel.Settings(c.text); }), c.error) << c.text;
        EXPECT_EQ(channel.Settings(), c.readBack) << c.text;
    }
    EXPECT_EQ(SerialChannel(libraryFolder()).Settings(), "0,n,0,0");
    EXPECT_EQ(vortan::GetField("a,b,c", 3), "c");
    EXPECT_EQ(vortan::GetField("a,b", 3), "");
}

TEST(ChannelPortTest, AcceptsPortsOneToFour) {
    SerialChannel channel(libraryFolder());
    for (const std::int32_t port : {1, 4, 0, 5, -1, 32767}) {
        const bool accepted = port >= 1 && port <= 4;
        EXPECT_EQ(errorNumber([&] { channel.CommPort(port); }),
                  accepted ? 0 : linkError(vortan::err::PortOutOfRange))
            << port;
        if (accepted) {
            EXPECT_EQ(channel.CommPort(), port);
        }
    }
    EXPECT_EQ(channel.CommPort(), 4); // the refused numbers left it alone
}

TEST(ChannelPortTest, ClosedChannelRefusesReadsAndIgnoresFlushes) {
    SerialChannel channel(libraryFolder());
    std::uint8_t byte = 0;
    EXPECT_EQ(errorNumber([&] { channel.InputByte(byte); }),
              linkError(vortan::err::OpenPortBeforeReading));
    EXPECT_EQ(errorNumber([&] { channel.FlushCombuffer(); }), 0);
    EXPECT_FALSE(channel.PortOpen());
}

TEST(ChannelPortTest, OpensReopensAndTellsWhyAnOpenFailed) {
    testsupport::PtyPair pty;
    qputenv("VORTANMB32_COM1", QByteArray::fromStdString(pty.slavePath()));
    SerialChannel channel(libraryFolder());
    channel.CommPort(1);
    channel.Settings("9600,e,8,1");
    channel.PortOpen(true);
    EXPECT_TRUE(channel.PortOpen());
    std::uint8_t byte = 0;
    EXPECT_FALSE(channel.InputByte(byte)); // nothing there, and no waiting
    const auto first = channel.generation();
    channel.PortOpen(true); // closes and opens again
    EXPECT_TRUE(channel.PortOpen());
    EXPECT_GT(channel.generation(), first);

    // The port is held now: a second channel on it fails and says so.
    SerialChannel second(libraryFolder());
    second.CommPort(1);
    second.Settings("9600,e,8,1");
    try {
        second.PortOpen(true);
        ADD_FAILURE() << "a held port opened twice";
    } catch (const ServerError& e) {
        EXPECT_EQ(e.number(), linkError(vortan::err::UnableToOpenPort));
        EXPECT_EQ(e.description(),
                  "Unable to open Comm Port - " + pty.slavePath() + ": held by another program");
    }
    EXPECT_FALSE(second.PortOpen());

    QTemporaryDir folder;
    const std::string missing = folder.filePath("ttyMissing").toStdString();
    qputenv("VORTANMB32_COM2", QByteArray::fromStdString(missing));
    second.CommPort(2);
    try {
        second.PortOpen(true);
        ADD_FAILURE() << "a missing device opened";
    } catch (const ServerError& e) {
        EXPECT_EQ(e.description(),
                  "Unable to open Comm Port - " + missing + ": No such file or directory");
    }
    channel.PortOpen(false);
    EXPECT_FALSE(channel.PortOpen());
}

TEST(ChannelPortTest, MissingLibraryIsThePlatformsError) {
    QTemporaryDir empty;
    SerialChannel channel({empty.path().toStdString()});
    channel.CommPort(1);
    try {
        channel.PortOpen(true);
        ADD_FAILURE() << "opened without the library";
    } catch (const vortan::PlatformError& e) {
        EXPECT_EQ(e.number(), vortan::platform::LibraryNotLoaded);
        EXPECT_NE(e.description().find("libvortanmb32.so"), std::string::npos) << e.description();
    }
    EXPECT_FALSE(channel.PortOpen());
}

} // namespace
