// The drive's side of a program load without a line: the name list file, the name registers,
// the registration of a program and the count of memory writes.
#include "control.h"
#include "drive_model.h"
#include "faults.h"
#include "frames.h"
#include "name_list.h"

#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>

using namespace drivesim;
using namespace testframes;

namespace {

// Mixes a remark, blank line, CR LF ending, indent, tab and interleaved kinds, so the parser has
// to cope with each. The register tests below expect these names, values and positions, so an edit
// here changes their replies too.
NameList twoBlocksThreeVariables() {
    return parseNameList("# test drive\n"
                         "block Ramp 0x12345678\n"
                         "\n"
                         "variable Speed\r\n"
                         "variable TorqueLimit\n"
                         "  block\tGate   -2\n"
                         "variable A\n");
}

DriveModel driveWithNames() {
    DriveConfig config;
    config.names = twoBlocksThreeVariables();
    return DriveModel{config};
}

// Copies by the string's length, not up to a zero byte, so a caller can include the terminator:
// std::string("Ramp", 5) gives four letters and a zero.
Bytes bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

} // namespace

TEST(NameList, ReadsBlocksAndVariablesInFileOrder) {
    const NameList list = twoBlocksThreeVariables();
    ASSERT_EQ(list.blocks.size(), 2U);
    EXPECT_EQ(list.blocks[0].name, "Ramp");
    EXPECT_EQ(list.blocks[0].value, 0x12345678U);
    EXPECT_EQ(list.blocks[1].name, "Gate");
    // A negative value is kept as its 32-bit two's complement: -2 becomes 0xFFFFFFFE.
    EXPECT_EQ(list.blocks[1].value, 0xFFFFFFFEU);
    EXPECT_EQ(list.variables, (std::vector<std::string>{"Speed", "TorqueLimit", "A"}));
    EXPECT_TRUE(parseNameList("").blocks.empty());
    // Both ends of the accepted range, unsigned at the top and signed at the bottom. One step
    // beyond either is refused in the next test.
    EXPECT_EQ(parseNameList("block B 4294967295\nblock C -2147483648").blocks[1].value,
              0x80000000U);
}

TEST(NameList, RefusesBadLinesNamingThem) {
    // The text is a std::string because the last row holds a zero byte, at which a plain C string
    // would end; its length of 12 is therefore given explicitly.
    const struct {
        std::string text;
        // Compared as a prefix, so a row may give only the start of the message. Line numbers
        // count from 1.
        std::string message;
    } cases[] = {
        {"variable A\nblock B\n", "line 2: expected 'block NAME VALUE' or 'variable NAME'"},
        {"variable A B", "line 1: expected"},
        {"Variable A", "line 1: expected"},
        {"block B 4294967296", "line 1: bad block value '4294967296'"},
        {"block B -2147483649", "line 1: bad block value"},
        {"block B 12x", "line 1: bad block value"},
        {"variable " + std::string(201, 'x'), "line 1: name longer than 200 bytes"},
        {std::string("variable A\0B", 12), "line 1: zero byte in a name"},
    };
    for (const auto& c : cases) {
        try {
            parseNameList(c.text);
            // Reached only when nothing was thrown. It records the failure without stopping, so
            // the remaining rows still run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::invalid_argument& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
        }
    }
    // The longest name allowed, one byte below the refused row of 201.
    EXPECT_EQ(parseNameList("variable " + std::string(200, 'x')).variables.size(), 1U);
    EXPECT_THROW(loadNameList("/nonexistent/names.txt"), std::invalid_argument);
}

// For 70016, 70015 and 70008 the count field of the read picks an entry, starting at 0, and the
// reply's length follows from the entry. Counts come high byte first, but a block value comes low
// byte first: 0x12345678 is sent as 78 56 34 12, then two bytes that are 0, 0 for block 0 and 1, 0
// for block 1.
TEST(NameRegisters, Table) {
    const struct {
        const char* name;
        Bytes request;
        Bytes reply;
    } cases[] = {
        {"block count", readRequest(70014, 1), readReply({0, 2})},
        {"variable count, then the block count", readRequest(70005, 1),
         readReply({0, 3, 0, 0, 0, 2})},
        {"first block name", readRequest(70016, 0), readReply(bytesOf(std::string("Ramp", 5)))},
        {"last block name", readRequest(70016, 1), readReply(bytesOf(std::string("Gate", 5)))},
        {"block beyond the list", readRequest(70016, 2), exceptionReply(3, 2)},
        {"first block value", readRequest(70015, 0), readReply({0x78, 0x56, 0x34, 0x12, 0, 0})},
        {"negative block value", readRequest(70015, 1), readReply({0xFE, 0xFF, 0xFF, 0xFF, 1, 0})},
        {"block value beyond the list", readRequest(70015, 2), exceptionReply(3, 2)},
        {"first variable", readRequest(70008, 0), readReply(bytesOf(std::string("Speed", 6)))},
        {"one-letter variable", readRequest(70008, 2), readReply({'A', 0})},
        {"variable beyond the list", readRequest(70008, 3), exceptionReply(3, 2)},
        {"variable number 65535", readRequest(70008, 65535), exceptionReply(3, 2)},
        {"block count with count 2", readRequest(70014, 2), exceptionReply(3, 3)},
        {"variable count with count 0", readRequest(70005, 0), exceptionReply(3, 3)},
        {"names are read-only", writeRequest(70016, {0, 0}), exceptionReply(16, 2)},
    };
    // A new model for each row keeps the rows independent of their order.
    for (const auto& c : cases) {
        DriveModel model = driveWithNames();
        EXPECT_EQ(model.handleFrame(c.request), std::optional(c.reply)) << c.name;
    }

    // With empty lists the counts still answer, as zero, while entry 0 is already out of range and
    // gets exception 2.
    DriveModel none{DriveConfig{}};
    EXPECT_EQ(none.handleFrame(readRequest(70014, 1)), readReply({0, 0}));
    EXPECT_EQ(none.handleFrame(readRequest(70005, 1)), readReply({0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(none.handleFrame(readRequest(70016, 0)), exceptionReply(3, 2));
    EXPECT_EQ(none.handleFrame(readRequest(70008, 0)), exceptionReply(3, 2));
}

// Register 70005 has two roles: a read returns the name counts, a write of two registers records a
// program's start.
TEST(Registration, RecordedAndCountedAsAProgram) {
    DriveModel model{DriveConfig{}}; // 3 programs: 40152 reads 4
    // Asks through a frame each time, so the checks see what a PC would read at that moment.
    const auto programs = [&] { return model.handleFrame(readRequest(40152, 1)); };
    ASSERT_EQ(programs(), readReply({0, 4}));

    // Start 0x00012000, least significant byte first across the two registers.
    EXPECT_EQ(model.handleFrame(writeRequest(70005, {0x00, 0x20, 0x01, 0x00})),
              writeReply(70005, 2));
    // Four different bytes, so any swap within or between the registers would show in the recorded
    // value.
    EXPECT_EQ(model.handleFrame(writeRequest(70005, {0x78, 0x56, 0x34, 0x12})),
              writeReply(70005, 2));
    // Kept in order of arrival. Each one also raises 40152 by one, from 4 to 6.
    EXPECT_EQ(model.registrations(), (std::vector<std::uint32_t>{0x00012000, 0x12345678}));
    EXPECT_EQ(programs(), readReply({0, 6}));
    EXPECT_FALSE(model.restartPending()) << "a registration is not the end of a download";

    // Not two registers: refused and not recorded.
    EXPECT_EQ(model.handleFrame(writeRequest(70005, {0, 1})), exceptionReply(16, 3));
    // Three registers; the request before it had one. Both get exception 3, and the list must
    // still hold two entries.
    EXPECT_EQ(model.handleFrame(writeRequest(70005, {0, 1, 0, 0, 0, 0})), exceptionReply(16, 3));
    EXPECT_EQ(model.registrations().size(), 2U);

    // The one-register write of 1 to 70006 still ends a download.
    EXPECT_EQ(model.handleFrame(writeRequest(70006, {0, 1})), writeReply(70006, 1));
    EXPECT_TRUE(model.restartPending());
}

TEST(Control, RegistrationsAndMemoryWrites) {
    DriveModel model{DriveConfig{}};
    FaultQueue faults;
    // The model and fault queue are shared by all commands of the test, while the line statistics
    // start afresh on each call.
    const auto run = [&](std::string_view line) {
        return runCommand(line, model, faults, LineStats{});
    };
    // With nothing registered the reply is the bare word, without a trailing space.
    EXPECT_EQ(run("registrations").lines, std::vector<std::string>{"REGISTRATIONS"});
    // Only the tail is compared, so the fields before it may change freely. If no line came back,
    // at(0) throws and the test fails.
    EXPECT_TRUE(run("stats").lines.at(0).ends_with(" MEMWRITES 0 WRITES 0 EARLY 0"));

    model.handleFrame(writeRequest(70005, {0x00, 0x10, 0x00, 0x00}));
    model.handleFrame(writeRequest(70005, {0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(run("registrations").lines,
              std::vector<std::string>{"REGISTRATIONS 0x00001000 0xFFFFFFFE"});

    // Writes to the window count, a broadcast one too; a poke or a read does not.
    run("poke 0 01");
    model.handleFrame(writeRequest(70002, {1, 2, 3, 4}));
    model.handleFrame(writeRequest(70002, {5, 6}, 0));
    model.handleFrame(readRequest(70002, 1));
    // Requests are counted, not registers: the first write carried two registers and the second
    // one, giving 2. The two registrations add to neither MEMWRITES nor WRITES.
    EXPECT_TRUE(run("stats").lines.at(0).ends_with(" MEMWRITES 2 WRITES 0 EARLY 0"));
    // The command takes no arguments, and extra text gives an error instead of being ignored.
    EXPECT_FALSE(run("registrations now").error.empty());
}
