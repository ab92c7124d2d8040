// The serial channel: line settings, port numbers and the library it loads at first use.
#include "line_rig.h"
#include "link_error.h"
#include "pty_pair.h"
#include "serial_channel.h"
#include "server_fixture.h"

#include <QTemporaryDir>
#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

using linktest::errorNumber;
using linktest::linkError;
using vortan::SerialChannel;
using vortan::ServerError;

namespace {

// The only folder given to the channel to search for its library, so a test loads the one that was
// built with it.
std::vector<std::filesystem::path> libraryFolder() {
    return {linktest::binDir().toStdString()};
}

using vortanmb32::LineSettings;
using vortanmb32::Parity;

// The form the log and the status line show.
TEST(ChannelSettingsTest, TextIsSpeedParityDataBitsStopBits) {
    struct Case {
        LineSettings settings;
        const char* text;
    };
    // The text puts parity before the data bits, unlike the fields: 19200, 7, two stop bits and
    // odd parity read "19200,o,7,2".
    const Case table[] = {
        {{9600, 8, false, Parity::Even}, "9600,e,8,1"},
        {{19200, 7, true, Parity::Odd}, "19200,o,7,2"},
        {{56000, 8, false, Parity::None}, "56000,n,8,1"},
    };
    for (const Case& c : table)
        EXPECT_EQ(vortan::ToText(c.settings), c.text);
}

// A pseudo-terminal keeps the speed, the stop bits and the odd-parity flag (it drops the
// parity enable), enough to see that the settings reach the port.
TEST(ChannelSettingsTest, ThePortOpensWithTheChannelsSettings) {
    struct Case {
        LineSettings settings;
    };
    // The rows differ in speed, stop bits and odd parity, so a setting left over from the first
    // open fails the second row.
    const Case table[] = {
        {{56000, 8, true, Parity::Odd}},
        {{9600, 8, false, Parity::Even}},
    };
    testsupport::PtyPair pty;
    // The channel finds the device for port 1 through this variable, so it is set before the port
    // is opened.
    qputenv("VORTANMB32_COM1", QByteArray::fromStdString(pty.slavePath()));
    SerialChannel channel(libraryFolder());
    channel.CommPort(1);
    for (const Case& c : table) {
        SCOPED_TRACE(vortan::ToText(c.settings));
        channel.Settings(c.settings);
        // On the second row the port is still open, and this call reopens it with the new
        // settings.
        channel.PortOpen(true);
        // termios2 gives the speed as a plain number, which 56000 needs because it has no standard
        // B constant.
        termios2 t{};
        ASSERT_EQ(ioctl(channel.descriptor(), TCGETS2, &t), 0);
        EXPECT_EQ(t.c_ospeed, c.settings.baud);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.settings.twoStopBits);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.settings.parity == Parity::Odd);
    }
    channel.PortOpen(false);
}

TEST(ChannelPortTest, AcceptsPortsOneToFour) {
    SerialChannel channel(libraryFolder());
    // The accepted ports come first, so that the refused ones have a valid choice, 4, to leave
    // unchanged.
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

// Reading a closed port is an error the caller must hear about, while a flush has nothing to
// discard and passes quietly.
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
    channel.Settings({9600, 8, false, Parity::Even});
    channel.PortOpen(true);
    EXPECT_TRUE(channel.PortOpen());
    std::uint8_t byte = 0;
    EXPECT_FALSE(channel.InputByte(byte)); // nothing there, and no waiting
    // The number must grow across a reopen; the test does not ask by how much.
    const auto first = channel.generation();
    channel.PortOpen(true); // closes and opens again
    EXPECT_TRUE(channel.PortOpen());
    EXPECT_GT(channel.generation(), first);

    // The port is held now: a second channel on it fails and says so.
    SerialChannel second(libraryFolder());
    second.CommPort(1);
    second.Settings({9600, 8, false, Parity::Even});
    try {
        second.PortOpen(true);
        // Reached only when nothing was thrown; without it the test would pass on an open that
        // wrongly succeeded.
        ADD_FAILURE() << "a held port opened twice";
    } catch (const ServerError& e) {
        EXPECT_EQ(e.number(), linkError(vortan::err::UnableToOpenPort));
        EXPECT_EQ(e.description(),
                  "Unable to open Comm Port - " + pty.slavePath() + ": held by another program");
    }
    // A failed open leaves the channel closed, and the same object can then be pointed at another
    // port.
    EXPECT_FALSE(second.PortOpen());

    // A path inside a new, empty folder is sure not to exist.
    QTemporaryDir folder;
    const std::string missing = folder.filePath("ttyMissing").toStdString();
    // Port 2 has its own variable, so the first channel's device stays as it was.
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
    // With an empty folder as the only place to look, construction and the choice of port still
    // work, since the library is loaded only when the port is opened.
    QTemporaryDir empty;
    SerialChannel channel({empty.path().toStdString()});
    channel.CommPort(1);
    try {
        channel.PortOpen(true);
        ADD_FAILURE() << "opened without the library";
    } catch (const vortan::PlatformError& e) {
        EXPECT_EQ(e.number(), vortan::platform::LibraryNotLoaded);
        // The description must name the file that could not be loaded, not just carry the error
        // number.
        EXPECT_NE(e.description().find("libvortanmb32.so"), std::string::npos) << e.description();
    }
    EXPECT_FALSE(channel.PortOpen());
}

} // namespace
