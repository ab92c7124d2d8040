// The single exchanges around the memory block stream (identity, versions, free memory, the
// end of the system code, the speed switch, the erase, the end of the download, the name fetch,
// the registration), each on a line that loses, garbles or refuses its reply, and the adapter
// pulled out in each phase that touches the drive. An in-process link object against drive-sim
// on a real pseudo-terminal; every row is judged by drive-sim's memory, registrations and
// counters, by the files written, and by the final status.
//
// The rules the rows hold the link to: a lost reply (none, a bad CRC, a reply of the wrong
// length, the port gone) is tried again; once the tries run out the operation fails with the
// line error before anything is written, and waits for the line once the drive's flash is
// touched. Only exception 2 says the drive lacks a register (and gives the older drives'
// defaults); any other refusal fails before the erase, and a busy drive is asked again after it.
#include "drive_sim_process.h"
#include "hex_record.h"
#include "line_rig.h"
#include "srec_tool.h"

#include <QLocale>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace linktest;
using vortan::LinkObject;
using vortan::ToText;
namespace fs = std::filesystem;

namespace {

constexpr int kOperationTimeoutMs = 600000;
constexpr std::uint32_t kCodeSize = 0x800;
constexpr std::uint32_t kMarker = 0x20000; // beyond the file: only the erase clears it
constexpr std::uint32_t kFlashSize = 0x40000;
constexpr std::uint32_t kProgramAddress = 0x1000;
constexpr const char* kPrimeHeader = ";2.1,1.0,3.0 Prime Software V2.1 15 Dec 2026";
constexpr const char* kHeaderHardware10To15 = ";2.1,1.0,1.5 Prime Software V2.1 15 Dec 2026";
constexpr const char* kLineLost = "Line lost - waiting for the drive";
// The old code's default end of range A, for a drive that keeps no record of it.
constexpr std::uint32_t kOldRangeAEnd = 0xDFFF;
// The read-back's ranges B and C on every drive here: B to 0x107FF, C from 0x3F800.
constexpr std::uint32_t kRangeBEnd = 0x107FF;
constexpr std::uint32_t kRangeCStart = 0x3F800;

std::string hexText(const Bytes& bytes) {
    std::string text;
    char two[4];
    for (const auto b : bytes) {
        std::snprintf(two, sizeof two, "%02X ", b);
        text += two;
    }
    return text;
}

// Whether text matches pattern, where one '*' stands for any text.
bool statusMatches(const std::string& text, const std::string& pattern) {
    const auto star = pattern.find('*');
    if (star == std::string::npos)
        return text == pattern;
    const std::string_view head = std::string_view(pattern).substr(0, star);
    const std::string_view tail = std::string_view(pattern).substr(star + 1);
    return text.size() >= head.size() + tail.size() && text.starts_with(head) &&
           text.ends_with(tail);
}

// drive-sim's frame log as the requests it heard, one line each ("write 40031 0008
// (dropped)"); the memory window's traffic is counted, not listed. Shown when a row fails, so
// that the exchange the link got wrong can be read off.
std::string requestSummary(const fs::path& log) {
    std::istringstream in(readFile(log));
    std::string out;
    std::size_t window = 0;
    const auto flushWindow = [&] {
        if (window > 0)
            out += join("  ... ", std::to_string(window), " requests to 70001/70002\n");
        window = 0;
    };
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string stamp, kind;
        words >> stamp >> kind;
        if (kind == "--") {
            flushWindow();
            out += join("  --", line.substr(line.find("--") + 2), "\n");
            continue;
        }
        if (kind != "RX")
            continue;
        Bytes frame;
        std::string word;
        while (words >> word && word.size() == 2 && word[0] != '(')
            frame.push_back(static_cast<std::uint8_t>(std::stoi(word, nullptr, 16)));
        const auto note = line.find(" (");
        if (frame.size() < 6)
            continue;
        const int reg = 40001 + (frame[2] << 8 | frame[3]);
        const bool write = frame[1] == 16;
        const bool bulk = (reg == 70002 || (reg == 70001 && write)) && note == std::string::npos;
        if (bulk) {
            ++window;
            continue;
        }
        flushWindow();
        std::string text = join("  ", write ? "write " : "read ", std::to_string(reg));
        if (write && frame.size() > 9)
            text += join(" ", hexText(Bytes(frame.begin() + 7, frame.end() - 2)));
        else if (!write)
            text += join(" x", std::to_string(frame[4] << 8 | frame[5]));
        if (note != std::string::npos)
            text += line.substr(note);
        out += join(text, "\n");
    }
    flushWindow();
    return out;
}

enum class Operation { Download, ReadBack, ClearAll, Load };

// What the drive and the files hold after a row.
enum class Outcome {
    Sent,              // download: the flash holds the file, the old code is erased
    SentInSmallBlocks, // the same in blocks of 32 bytes, at the operator's speed
    Untouched,         // nothing written: the flash and the programs as before
    CodeWhole,         // download: the flash holds the file, the end of the download was refused
    Retrieved,         // read-back: the file holds the drive's memory in its three ranges
    RetrievedOldEnd,   // the same with range A ending where the older drives end it
    NotRetrieved,      // read-back: no file
    Cleared,           // clear all: the flash holds the code it held, and no programs
    ClearedOldEnd,     // the same with range A ending where the older drives end it
    Loaded,            // program load: the program in memory, registered once
    NotRegistered,     // program load: the program in memory, not registered
};

// The drives some rows need instead of the operation's usual one.
enum class Drive {
    Usual,
    // Takes versions 2.2 to 3.0 only (hardware 3.5), or 1.0 to 2.0 (hardware 2.0, and the file's
    // header gives hardware 1.0 to 1.5): both refuse the 2.1 file, so only a lost version read
    // taken for a missing register lets it in.
    Accepts22To30,
    Accepts10To20,
    CodeToEFFF, // its system code runs to 0xEFFF, past the older drives' end of range A
    Address10,  // at the download program's address
};

struct Row {
    const char* name;
    Operation operation;
    std::string fault; // the drive-sim command given before the operation
    Outcome outcome;
    std::string status; // "{file}" stands for the file sent or loaded
    Drive drive = Drive::Usual;
    bool verify = false;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

std::vector<std::string> driveArgs(Drive drive) {
    switch (drive) {
    case Drive::Usual:
        return {};
    case Drive::Accepts22To30:
        return {"--accepted", "22:30", "--hw", "35"};
    case Drive::Accepts10To20:
        return {"--accepted", "10:20", "--hw", "20"};
    case Drive::CodeToEFFF:
        return {"--system-end", "0xEFFF:0"};
    case Drive::Address10:
        return {"--address", "10"};
    }
    return {};
}

template <typename Table> std::string rowName(const ::testing::TestParamInfo<Table>& info) {
    return info.param.name;
}

class ControlExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        static const bool haveSrecord = runSrecCat({"-version"}).has_value();
        if (!haveSrecord)
            GTEST_SKIP() << "srec_cat is not installed";
    }

    void TearDown() override {
        if (HasFailure() && sim)
            std::printf("Requests the drive heard:\n%s", requestSummary(driveLog()).c_str());
    }

    // The waits that only cost time are shortened; the reply time-out, the erase limit and the
    // restart limit stay the product's.
    static void shortWaits(vortan::LinkOptions& options) {
        options.timings.retryPause = 0.05;
        options.timings.reopenInterval = 0.2;
    }

    // The drive for an operation: three read-back ranges of a few KiB (A to 0x7FF unless the
    // row says otherwise, B to 0x107FF, C from 0x3F800), the demo names for a program load.
    void start(Operation operation, const std::vector<std::string>& rowArgs,
               std::int16_t address = 1, std::int32_t speed = 9600,
               const LinkOptionsHook& hook = {}) {
        std::vector<std::string> args{"--erase-time", "0",        "--link",       devicePath(),
                                      "--log",        driveLog(), "--hw",         "20",
                                      "--hw-range",   "13:30",    "--system-end", "0x7FF:0"};
        if (operation == Operation::Load)
            args.insert(args.end(),
                        {"--names", TESMARK_SOURCE_DIR "/drive_sim/names/demo-names.txt"});
        else
            args.insert(args.end(), {"--free", "0x30000:0x3F7FF"});
        args.insert(args.end(), rowArgs.begin(), rowArgs.end());
        sim = std::make_unique<testsupport::DriveSimProcess>(std::move(args));
        rig = std::make_unique<LinkRig>(devicePath(), [&hook](vortan::LinkOptions& options) {
            shortWaits(options);
            if (hook)
                hook(options);
        });
        rig->connect(address, speed);
        status = std::make_unique<QSignalSpy>(&link(), &LinkObject::UpdateStatus);
        // The bootstrap loader's wake-up goes on until Cancel: a row that ends there fails
        // on its status instead of waiting for ever.
        QObject::connect(&link(), &LinkObject::UpdateStatus, &link(), [this](const QString& text) {
            if (text.startsWith("No modbus found"))
                link().Cancel();
        });
    }

    std::string devicePath() const { return names.filePath("com1").toStdString(); }
    std::string driveLog() const { return names.filePath("drive.log").toStdString(); }
    LinkObject& link() { return rig->link(); }
    fs::path folder() const { return rig->folder().path().toStdString(); }

    std::int32_t perform(Operation operation) {
        const auto run = [this](const std::function<bool(LinkObject&)>& start) {
            return runOperation(link(), start, kOperationTimeoutMs);
        };
        switch (operation) {
        case Operation::Download:
            return run([this](LinkObject& l) { return l.SendSystemCode(codeFile.string()); });
        case Operation::ReadBack:
            return run([](LinkObject& l) { return l.GetSystemCode(); });
        case Operation::ClearAll:
            return run([](LinkObject& l) { return l.ClearAllQuilloProgs(); });
        case Operation::Load:
            return run([this](LinkObject& l) { return l.SendQuilloProg(programFile.string()); });
        }
        return -2;
    }

    // ---- What the drive holds before the operation

    // An old system code where the file goes, a marker beyond it, and data in every range the
    // read-back reads and between them.
    void fillDrive() {
        poke(0, pattern(kCodeSize, 0x55));
        poke(kMarker, {0xA5, 0x5A});
        poke(0x10000, {0x00, 0x08, 0x01, 0x00}); // the code ends at 0x107FF
        poke(0x10004, pattern(250, 3));
        poke(0x107F0, pattern(16, 4));
        poke(0xE000, pattern(32, 5)); // in range A only where the code runs past 0xDFFF
        poke(0xEFE0, pattern(32, 6));
        poke(kRangeCStart, pattern(16, 7));
        poke(0x3FFF0, pattern(16, 8));
        before = sim->memory(0, kFlashSize);
    }

    void poke(std::uint32_t address, const Bytes& bytes) {
        sim->command(join("poke ", std::to_string(address), " ", hexText(bytes)));
    }

    // A system code file of kCodeSize bytes from address 0 under this header.
    void writeSystemCode(const std::string& header) {
        std::string text = join(header, "\r\n");
        image.clear();
        for (std::uint32_t at = 0; at < kCodeSize; at += 32) {
            const Bytes data = pattern(32, static_cast<std::uint8_t>(at >> 5));
            image.insert(image.end(), data.begin(), data.end());
            text += join(vortan::FormatHexRecord(0, at, data), "\r\n");
        }
        text += ":00000001FF\r\n";
        codeFile = folder() / "7710QF21.HEX";
        std::ofstream(codeFile, std::ios::binary) << text;
    }

    // A program that names a system variable and a function block: a load that lost the names
    // cannot encode it.
    void writeProgram() {
        programFile = folder() / "prog.qlo";
        std::ofstream(programFile, std::ios::binary) << "SECTION main SIZE 8 CODE START\n"
                                                        "WORD 4660\n"
                                                        "VARID system.TorqueDemand\n"
                                                        "FUNCID PulseLatch\n"
                                                        "ENDSECTION\n";
        program = {0x34, 0x12, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00};
    }

    // Starts the row's drive and link, fills the drive, writes the row's files and gives the
    // row's faults.
    void prepare(const Row& row, const LinkOptionsHook& hook = {}) {
        start(row.operation, driveArgs(row.drive), row.drive == Drive::Address10 ? 10 : 1, 9600,
              hook);
        link().SetVerifyAfterWrite(row.verify);
        fillDrive();
        if (row.operation == Operation::Load)
            writeProgram();
        if (row.operation == Operation::Download)
            writeSystemCode(row.drive == Drive::Accepts10To20 ? kHeaderHardware10To15
                                                              : kPrimeHeader);
        if (!row.fault.empty())
            sim->command(row.fault);
    }

    // ---- What the drive and the files hold after it

    std::string programs() { return sim->command("get 40152").at(0); }
    std::string registrations() { return sim->command("registrations").at(0); }

    // The flash as the read-back ranges keep it: [0, rangeAEnd], [0x10000, 0x107FF] and
    // [0x3F800, 0x3FFFF] of what the drive held, blank elsewhere.
    static Bytes rangesOf(const Bytes& memory, std::uint32_t rangeAEnd) {
        Bytes kept(memory.size(), 0xFF);
        const auto keep = [&](std::uint32_t first, std::uint32_t last) {
            std::copy(memory.begin() + first, memory.begin() + last + 1, kept.begin() + first);
        };
        keep(0, rangeAEnd);
        keep(0x10000, kRangeBEnd);
        keep(kRangeCStart, kFlashSize - 1);
        return kept;
    }

    // The read-back file's data as srecord reads it, over the whole flash.
    Bytes fileImage(const fs::path& file) {
        const std::string text = readFile(file);
        const fs::path body = folder() / "body.hex";
        std::ofstream(body, std::ios::binary) << text.substr(text.find("\r\n") + 2);
        return srecImage(body, 0, kFlashSize);
    }

    std::vector<std::string> temporaryFiles() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().starts_with("TEMP-"))
                found.push_back(entry.path().filename().string());
        return found;
    }

    // Where a read-back ends range A: the drive's record, or the older drives' end.
    static std::uint32_t rangeAEnd(const Row& row) {
        if (row.outcome == Outcome::RetrievedOldEnd || row.outcome == Outcome::ClearedOldEnd)
            return kOldRangeAEnd;
        return row.drive == Drive::CodeToEFFF ? 0xEFFF : 0x7FF;
    }

    static void expectSame(const Bytes& held, const Bytes& expected, const char* what) {
        ASSERT_EQ(held.size(), expected.size()) << what;
        const auto differ = std::mismatch(held.begin(), held.end(), expected.begin());
        EXPECT_TRUE(differ.first == held.end())
            << what << ": differs first at 0x" << std::hex << (differ.first - held.begin());
    }

    void expectOutcome(const Row& row) {
        const fs::path readBack = folder() / "7710QF21.HEX";
        switch (row.outcome) {
        case Outcome::Sent:
        case Outcome::SentInSmallBlocks:
        case Outcome::CodeWhole: {
            expectSame(sim->memory(0, kCodeSize), image, "the flash against the file");
            EXPECT_EQ(sim->memory(kMarker, 2), Bytes(2, 0xFF)) << "the flash erased";
            EXPECT_EQ(programs(), "VALUE 1") << "the erase clears the programs";
            const std::uint32_t block = row.outcome == Outcome::SentInSmallBlocks ? 32 : 240;
            EXPECT_EQ(sim->stat("MEMWRITES"), std::to_string((kCodeSize + block - 1) / block))
                << "blocks of " << block << " bytes, each written once";
            if (row.outcome != Outcome::CodeWhole) {
                EXPECT_EQ(sim->stat("BAUD"), "9600") << "restarted at its power-on speed";
            }
            break;
        }
        case Outcome::Untouched:
            expectSame(sim->memory(0, kFlashSize), before, "the flash against what it held");
            EXPECT_EQ(programs(), "VALUE 4");
            EXPECT_EQ(sim->stat("MEMWRITES"), "0");
            EXPECT_EQ(registrations(), "REGISTRATIONS");
            EXPECT_EQ(sim->command("bootstream").at(0), "BOOTSTREAM");
            EXPECT_EQ(sim->stat("BAUD"), "9600");
            break;
        case Outcome::Retrieved:
        case Outcome::RetrievedOldEnd: {
            const std::uint32_t end = rangeAEnd(row);
            EXPECT_TRUE(fs::exists(readBack)) << "no file";
            if (fs::exists(readBack))
                expectSame(fileImage(readBack), rangesOf(sim->memory(0, kFlashSize), end),
                           "the file against the drive's ranges");
            EXPECT_TRUE(temporaryFiles().empty());
            EXPECT_EQ(sim->stat("BAUD"), "9600");
            break;
        }
        case Outcome::NotRetrieved:
            EXPECT_FALSE(fs::exists(readBack));
            EXPECT_TRUE(temporaryFiles().empty());
            EXPECT_EQ(sim->stat("BAUD"), "9600");
            break;
        case Outcome::Cleared:
        case Outcome::ClearedOldEnd:
            expectSame(sim->memory(0, kFlashSize), rangesOf(before, rangeAEnd(row)),
                       "the flash against the code it held");
            EXPECT_EQ(programs(), "VALUE 1");
            EXPECT_EQ(sim->stat("BAUD"), "9600");
            break;
        case Outcome::Loaded:
        case Outcome::NotRegistered:
            EXPECT_EQ(sim->memory(kProgramAddress, 8), program);
            if (row.outcome == Outcome::Loaded) {
                EXPECT_EQ(registrations(), "REGISTRATIONS 0x00001000") << "registered once";
                EXPECT_EQ(programs(), "VALUE 5");
            } else {
                EXPECT_EQ(registrations(), "REGISTRATIONS");
                EXPECT_EQ(programs(), "VALUE 4");
            }
            EXPECT_EQ(sim->stat("BAUD"), "9600");
            break;
        }
        std::string wanted = row.status;
        if (const auto at = wanted.find("{file}"); at != std::string::npos)
            wanted.replace(at, 6,
                           (row.operation == Operation::Load ? programFile : codeFile).string());
        EXPECT_TRUE(statusMatches(link().StatusMessage(), wanted))
            << "status: " << link().StatusMessage() << "\nwanted: " << wanted;
    }

    QTemporaryDir names;
    Bytes image;   // the system code file's bytes from address 0
    Bytes before;  // the flash before the operation
    Bytes program; // the program's bytes at kProgramAddress
    fs::path codeFile;
    fs::path programFile;
    std::unique_ptr<testsupport::DriveSimProcess> sim;
    std::unique_ptr<LinkRig> rig;
    std::unique_ptr<QSignalSpy> status;
};

// ---- One aimed fault at one control exchange

class AimedFault : public ControlExchangeTest, public ::testing::WithParamInterface<Row> {};

TEST_P(AimedFault, LeavesWhatTheRulesSay) {
    const Row& row = GetParam();
    prepare(row);
    perform(row.operation);
    expectOutcome(row);
}

// The final statuses: what an operation that failed says before its error, and the errors.
const std::string kTimeout = "Modbus timeout";
const std::string kCrc = "Modbus CRC error";
const std::string kNoAddress = "Drive reports error - Illegal data address";
const std::string kBadValue = "Drive reports error - Illegal data value";
const std::string kBusy = "Drive reports error - Busy, reject message";
const std::string kSendError = "Error sending system code - ";
const std::string kSendTimeout = kSendError + kTimeout;
const std::string kSendCrc = kSendError + kCrc;
const std::string kSendNoAddress = kSendError + kNoAddress;
const std::string kSendBusy = kSendError + kBusy;
const std::string kIncompatible = kSendError + "Incompatible hardware version";
// The drive never took the end of its download: it is told to send the code again.
const std::string kIncompleteNote = " - the drive's system code is incomplete; send it again";
const std::string kEndRefused = kSendError + "The drive refused the end of the download - ";
const std::string kGetError = "Error getting system code - ";
const std::string kGetTimeout = kGetError + kTimeout;
const std::string kGetCrc = kGetError + kCrc;
const std::string kGetNoAddress = kGetError + kNoAddress;
const std::string kGetBusy = kGetError + kBusy;
const std::string kLoadError = "Error Loading Program - ";
const std::string kLoadTimeout = kLoadError + kTimeout;
const std::string kLoadCrc = kLoadError + kCrc;
const std::string kLoadNoAddress = kLoadError + kNoAddress;
const std::string kLoadBusy = kLoadError + kBusy;
const std::string kNamesError = kLoadError + "Error getting system names - ";
const std::string kNamesTimeout = kNamesError + kTimeout;
const std::string kNamesCrc = kNamesError + kCrc;
// A refused name read: the load fails with the refusal, named as a name fetch's or not.
const std::string kNamesBusy = kLoadError + "*" + kBusy;
const std::string kSent = "{file} sent";
const std::string kSentAndVerified = "{file} sent and verified";
const std::string kRetrieved = "System code retrieved";
const std::string kCleared = "All Quillo programs cleared";
const std::string kLoaded = "{file} loaded";

constexpr auto D = Operation::Download;
constexpr auto R = Operation::ReadBack;
constexpr auto C = Operation::ClearAll;
constexpr auto L = Operation::Load;
using O = Outcome;

// The download's exchanges before the erase: the hardware version (40141), the identity
// (40613), the lowest and highest accepted versions (40142, 40143).
const std::vector<Row> kBeforeTheErase{
    {"identity_drop_1", D, "drop 1 at 40613", O::Sent, kSent},
    {"identity_drop_3", D, "drop 3 at 40613", O::Untouched, kSendTimeout},
    {"identity_badcrc_3", D, "badcrc 3 at 40613", O::Untouched, kSendCrc},
    // No identity: the drive type is unknown, and a file for a named product does not fit.
    {"identity_exception_2", D, "exception 2 1 at 40613", O::Untouched,
     kSendError + "Wrong Drive Type"},
    {"identity_exception_6_3", D, "exception 6 3 at 40613", O::Untouched, kSendBusy},
    {"hardware_drop_1", D, "drop 1 at 40141", O::Sent, kSent},
    {"hardware_drop_3", D, "drop 3 at 40141", O::Untouched, kSendTimeout},
    {"hardware_badcrc_3", D, "badcrc 3 at 40141", O::Untouched, kSendCrc},
    // An exception answer comes from the firmware: no bootstrap loader.
    {"hardware_exception_2", D, "exception 2 1 at 40141", O::Untouched, kSendNoAddress},
    {"hardware_exception_6_3", D, "exception 6 3 at 40141", O::Untouched, kSendBusy},
    // At the download program's address a healthy drive is not taken for one without firmware.
    {"address_10_hardware_drop_3", D, "drop 3 at 40141", O::Untouched, kSendTimeout,
     Drive::Address10},
    {"address_10_hardware_exception_2", D, "exception 2 1 at 40141", O::Untouched, kSendNoAddress,
     Drive::Address10},
    {"lowest_drop_1", D, "drop 1 at 40142", O::Untouched, kIncompatible, Drive::Accepts22To30},
    {"lowest_drop_3", D, "drop 3 at 40142", O::Untouched, kSendTimeout, Drive::Accepts22To30},
    {"lowest_badcrc_3", D, "badcrc 3 at 40142", O::Untouched, kSendCrc, Drive::Accepts22To30},
    // Without 40142 the lowest version comes from the hardware version: none for 3.5.
    {"lowest_exception_2", D, "exception 2 1 at 40142", O::Sent, kSent, Drive::Accepts22To30},
    {"lowest_exception_6_3", D, "exception 6 3 at 40142", O::Untouched, kSendBusy,
     Drive::Accepts22To30},
    {"highest_drop_1", D, "drop 1 at 40143", O::Untouched, kIncompatible, Drive::Accepts10To20},
    {"highest_drop_3", D, "drop 3 at 40143", O::Untouched, kSendTimeout, Drive::Accepts10To20},
    {"highest_badcrc_3", D, "badcrc 3 at 40143", O::Untouched, kSendCrc, Drive::Accepts10To20},
    // Without 40143 hardware 2.0 gives the older drives' highest version, 3.2.
    {"highest_exception_2", D, "exception 2 1 at 40143", O::Sent, kSent, Drive::Accepts10To20},
    {"highest_exception_6_3", D, "exception 6 3 at 40143", O::Untouched, kSendBusy,
     Drive::Accepts10To20},
};
INSTANTIATE_TEST_SUITE_P(DownloadBeforeTheErase, AimedFault, ::testing::ValuesIn(kBeforeTheErase),
                         rowName<Row>);

// The download's exchanges from the erase on: the erase (70004: its first command, then those
// that wait for its end), the speed switch (40031 at the old speed, the test write of 70001 at
// the new one, 40031 again there) and the end of the download (70006).
const std::vector<Row> kFromTheErase{
    {"erase_drop_1", D, "drop 1 at 70004", O::Sent, kSent},
    {"erase_drop_3", D, "drop 3 at 70004", O::Sent, kSent},
    {"erase_badcrc_3", D, "badcrc 3 at 70004", O::Sent, kSent},
    // Refused, the first erase command erased nothing.
    {"erase_exception_2", D, "exception 2 1 at 70004", O::Untouched, kSendNoAddress},
    {"erase_exception_6_3", D, "exception 6 3 at 70004", O::Untouched, kSendBusy},
    {"erase_wait_drop_1", D, "drop 1 at 70004 after 1", O::Sent, kSent},
    {"erase_wait_badcrc_3", D, "badcrc 3 at 70004 after 1", O::Sent, kSent},
    {"erase_wait_exception_6_3", D, "exception 6 3 at 70004 after 1", O::Sent, kSent},
    {"speed_drop_1", D, "drop 1 at 40031", O::Sent, kSent},
    {"speed_drop_3", D, "drop 3 at 40031", O::Sent, kSent},
    {"speed_badcrc_3", D, "badcrc 3 at 40031", O::Sent, kSent},
    // A drive without the speed register takes the code at its speed in small blocks.
    {"speed_exception_2", D, "exception 2 1 at 40031", O::SentInSmallBlocks, kSent},
    {"speed_exception_6_3", D, "exception 6 3 at 40031", O::Sent, kSent},
    {"speed_test_drop_1", D, "drop 1 at 70001", O::Sent, kSent},
    {"speed_test_drop_3", D, "drop 3 at 70001", O::Sent, kSent},
    {"speed_test_badcrc_3", D, "badcrc 3 at 70001", O::Sent, kSent},
    {"speed_test_exception_6_3", D, "exception 6 3 at 70001", O::Sent, kSent},
    {"speed_again_drop_1", D, "drop 1 at 40031 after 1", O::Sent, kSent},
    {"speed_again_drop_3", D, "drop 3 at 40031 after 1", O::Sent, kSent},
    {"speed_again_badcrc_3", D, "badcrc 3 at 40031 after 1", O::Sent, kSent},
    {"speed_again_exception_6_3", D, "exception 6 3 at 40031 after 1", O::Sent, kSent},
    // The drive restarts at once: no answer is expected.
    {"end_drop_1", D, "drop 1 at 70006", O::Sent, kSent},
    {"end_badcrc_3", D, "badcrc 3 at 70006", O::Sent, kSent},
    {"end_exception_2", D, "exception 2 1 at 70006", O::CodeWhole,
     kEndRefused + kNoAddress + kIncompleteNote},
    {"end_exception_3", D, "exception 3 1 at 70006", O::CodeWhole,
     kEndRefused + kBadValue + kIncompleteNote},
    {"end_exception_3_verify", D, "exception 3 1 at 70006", O::CodeWhole,
     kEndRefused + kBadValue + kIncompleteNote, Drive::Usual, true},
    {"end_exception_6_3", D, "exception 6 3 at 70006", O::Sent, kSent},
    // The verify's read of a window answered two bytes short is read again.
    {"verify_window_short", D, "shortread 30 at 70002 after 3", O::Sent, kSentAndVerified,
     Drive::Usual, true},
};
INSTANTIATE_TEST_SUITE_P(DownloadFromTheErase, AimedFault, ::testing::ValuesIn(kFromTheErase),
                         rowName<Row>);

// The read-back: 40140, 70017 and 40613 for the file's name and header, the speed switch, the
// end of the system code (70001 then two registers of 70002 at 0x10000), the free program
// memory (70013 count 1), the end of range A (70013 count 769), the window reads, and 40031
// back to the operator's speed.
const std::vector<Row> kReadBack{
    {"version_drop_1", R, "drop 1 at 40140", O::Retrieved, kRetrieved},
    {"version_drop_3", R, "drop 3 at 40140", O::NotRetrieved, kGetTimeout},
    {"version_badcrc_3", R, "badcrc 3 at 40140", O::NotRetrieved, kGetCrc},
    {"version_exception_2", R, "exception 2 1 at 40140", O::NotRetrieved, kGetNoAddress},
    {"version_exception_6_3", R, "exception 6 3 at 40140", O::NotRetrieved, kGetBusy},
    {"hardware_range_drop_1", R, "drop 1 at 70017", O::Retrieved, kRetrieved},
    {"hardware_range_drop_3", R, "drop 3 at 70017", O::NotRetrieved, kGetTimeout},
    {"hardware_range_badcrc_3", R, "badcrc 3 at 70017", O::NotRetrieved, kGetCrc},
    {"hardware_range_exception_2", R, "exception 2 1 at 70017", O::NotRetrieved, kGetNoAddress},
    {"hardware_range_exception_6_3", R, "exception 6 3 at 70017", O::NotRetrieved, kGetBusy},
    {"identity_drop_1", R, "drop 1 at 40613", O::Retrieved, kRetrieved},
    {"identity_drop_3", R, "drop 3 at 40613", O::NotRetrieved, kGetTimeout},
    {"identity_badcrc_3", R, "badcrc 3 at 40613", O::NotRetrieved, kGetCrc},
    {"identity_exception_2", R, "exception 2 1 at 40613", O::NotRetrieved, kGetNoAddress},
    {"identity_exception_6_3", R, "exception 6 3 at 40613", O::NotRetrieved, kGetBusy},
    {"speed_drop_1", R, "drop 1 at 40031", O::Retrieved, kRetrieved},
    {"speed_drop_3", R, "drop 3 at 40031", O::Retrieved, kRetrieved},
    {"speed_badcrc_3", R, "badcrc 3 at 40031", O::Retrieved, kRetrieved},
    {"speed_exception_2", R, "exception 2 1 at 40031", O::Retrieved, kRetrieved},
    // Nothing is written in a read-back: a refusal ends it.
    {"speed_exception_6_3", R, "exception 6 3 at 40031", O::NotRetrieved, kGetBusy},
    {"speed_test_drop_3", R, "drop 3 at 70001", O::Retrieved, kRetrieved},
    // The confirming write at the new speed: before anything is written, a line that loses its
    // answers three times fails the read-back, with the drive put back at 9600.
    {"speed_again_drop_3", R, "drop 3 at 40031 after 1", O::NotRetrieved, kGetTimeout},
    {"speed_again_badcrc_3", R, "badcrc 3 at 40031 after 1", O::NotRetrieved, kGetCrc},
    {"speed_back_drop_1", R, "drop 1 at 40031 after 2", O::Retrieved, kRetrieved},
    // A busy drive did not take the operator's speed: asked again, it does.
    {"speed_back_exception_6_3", R, "exception 6 3 at 40031 after 2", O::Retrieved, kRetrieved},
    {"end_pointer_drop_1", R, "drop 1 at 70001 after 1", O::Retrieved, kRetrieved},
    {"end_pointer_drop_3", R, "drop 3 at 70001 after 1", O::NotRetrieved, kGetTimeout},
    {"end_pointer_exception_6_3", R, "exception 6 3 at 70001 after 1", O::NotRetrieved, kGetBusy},
    // The lost read moved the drive's pointer on: read again, it must start at 0x10000 again.
    {"end_words_drop_1", R, "drop 1 at 70002", O::Retrieved, kRetrieved},
    {"end_words_drop_3", R, "drop 3 at 70002", O::NotRetrieved, kGetTimeout},
    {"end_words_badcrc_3", R, "badcrc 3 at 70002", O::NotRetrieved, kGetCrc},
    {"end_words_exception_2", R, "exception 2 1 at 70002", O::NotRetrieved, kGetNoAddress},
    {"end_words_exception_6_3", R, "exception 6 3 at 70002", O::NotRetrieved, kGetBusy},
    {"end_words_short", R, "shortread 2 at 70002", O::Retrieved, kRetrieved},
    {"free_memory_drop_1", R, "drop 1 at 70013", O::Retrieved, kRetrieved},
    {"free_memory_drop_3", R, "drop 3 at 70013", O::NotRetrieved, kGetTimeout},
    {"free_memory_badcrc_3", R, "badcrc 3 at 70013", O::NotRetrieved, kGetCrc},
    {"free_memory_exception_2", R, "exception 2 1 at 70013", O::NotRetrieved, kGetNoAddress},
    {"free_memory_exception_6_3", R, "exception 6 3 at 70013", O::NotRetrieved, kGetBusy},
    // The record of the end of range A, on a drive whose code runs to 0xEFFF where it matters:
    // only a drive without the record ends range A at the older drives' 0xDFFF.
    {"code_end_drop_1", R, "drop 1 at 70013 after 1", O::Retrieved, kRetrieved},
    {"code_end_drop_3", R, "drop 3 at 70013 after 1", O::NotRetrieved, kGetTimeout,
     Drive::CodeToEFFF},
    {"code_end_badcrc_3", R, "badcrc 3 at 70013 after 1", O::NotRetrieved, kGetCrc,
     Drive::CodeToEFFF},
    {"code_end_exception_2", R, "exception 2 1 at 70013 after 1", O::RetrievedOldEnd, kRetrieved,
     Drive::CodeToEFFF},
    {"code_end_exception_6_3", R, "exception 6 3 at 70013 after 1", O::NotRetrieved, kGetBusy,
     Drive::CodeToEFFF},
    // A window read answered with 30 of its 32 bytes is read again, not appended short.
    {"window_short", R, "shortread 30 at 70002 after 5", O::Retrieved, kRetrieved},
};
INSTANTIATE_TEST_SUITE_P(ReadBack, AimedFault, ::testing::ValuesIn(kReadBack), rowName<Row>);

// Clear All reads the code back (no file of its name anywhere) and sends it. The program load
// polls the drive (40613 twice, 40231, 40230, 40140, 40141, 40152, 70013 counts 1 and 257),
// reads 40140 and 40613, fetches the names (70014, 70005, then 70016 and 70015 for each block,
// 70008 for each variable), reads the free memory of each kind (70013 counts 1, 257, 513),
// writes the program and registers it (70005 and 70006 written together).
const std::vector<Row> kClearAndLoad{
    {"clear_code_end_drop_3", C, "drop 3 at 70013 after 1", O::Untouched,
     "Error Clearing Quillo Programs - " + kTimeout, Drive::CodeToEFFF},
    {"clear_code_end_exception_2", C, "exception 2 1 at 70013 after 1", O::ClearedOldEnd, kCleared,
     Drive::CodeToEFFF},
    {"clear_speed_drop_1", C, "drop 1 at 40031", O::Cleared, kCleared},
    {"clear_download_speed_drop_1", C, "drop 1 at 40031 after 3", O::Cleared, kCleared},
    {"version_drop_1", L, "drop 1 at 40140 after 1", O::Loaded, kLoaded},
    {"version_drop_3", L, "drop 3 at 40140 after 1", O::Untouched, kLoadTimeout},
    {"version_badcrc_3", L, "badcrc 3 at 40140 after 1", O::Untouched, kLoadCrc},
    {"version_exception_2", L, "exception 2 1 at 40140 after 1", O::Untouched, kLoadNoAddress},
    {"version_exception_6_3", L, "exception 6 3 at 40140 after 1", O::Untouched, kLoadBusy},
    {"block_count_drop_1", L, "drop 1 at 70014", O::Loaded, kLoaded},
    {"block_count_drop_3", L, "drop 3 at 70014", O::Untouched, kNamesTimeout},
    {"block_count_badcrc_3", L, "badcrc 3 at 70014", O::Untouched, kNamesCrc},
    {"block_count_exception_6_3", L, "exception 6 3 at 70014", O::Untouched, kNamesBusy},
    {"variable_count_drop_1", L, "drop 1 at 70005", O::Loaded, kLoaded},
    {"variable_count_drop_3", L, "drop 3 at 70005", O::Untouched, kNamesTimeout},
    {"variable_count_badcrc_3", L, "badcrc 3 at 70005", O::Untouched, kNamesCrc},
    {"variable_count_exception_6_3", L, "exception 6 3 at 70005", O::Untouched, kNamesBusy},
    {"block_name_drop_1", L, "drop 1 at 70016 after 2", O::Loaded, kLoaded},
    {"block_name_drop_3", L, "drop 3 at 70016 after 2", O::Untouched, kNamesTimeout},
    {"block_name_badcrc_3", L, "badcrc 3 at 70016 after 2", O::Untouched, kNamesCrc},
    {"block_name_exception_6_3", L, "exception 6 3 at 70016 after 2", O::Untouched, kNamesBusy},
    {"block_value_drop_1", L, "drop 1 at 70015 after 2", O::Loaded, kLoaded},
    {"block_value_drop_3", L, "drop 3 at 70015 after 2", O::Untouched, kNamesTimeout},
    {"block_value_badcrc_3", L, "badcrc 3 at 70015 after 2", O::Untouched, kNamesCrc},
    {"block_value_exception_6_3", L, "exception 6 3 at 70015 after 2", O::Untouched, kNamesBusy},
    {"variable_name_drop_1", L, "drop 1 at 70008 after 2", O::Loaded, kLoaded},
    {"variable_name_drop_3", L, "drop 3 at 70008 after 2", O::Untouched, kNamesTimeout},
    {"variable_name_badcrc_3", L, "badcrc 3 at 70008 after 2", O::Untouched, kNamesCrc},
    {"variable_name_exception_6_3", L, "exception 6 3 at 70008 after 2", O::Untouched, kNamesBusy},
    // The load's own read of the free RAM (count 257), after the poll's two reads and its read
    // of the free program memory.
    {"free_ram_drop_1", L, "drop 1 at 70013 after 3", O::Loaded, kLoaded},
    {"free_ram_drop_3", L, "drop 3 at 70013 after 3", O::Untouched, kLoadTimeout},
    {"free_ram_badcrc_3", L, "badcrc 3 at 70013 after 3", O::Untouched, kLoadCrc},
    {"free_ram_exception_2", L, "exception 2 1 at 70013 after 3", O::Untouched, kLoadNoAddress},
    {"free_ram_exception_6_3", L, "exception 6 3 at 70013 after 3", O::Untouched, kLoadBusy},
    // The registration, after the name fetch's read of 70005: a lost reply is answered by
    // reading 40152, never by a second registration; a busy drive registered nothing.
    {"registration_drop_1", L, "drop 1 at 70005 after 1", O::Loaded, kLoaded},
    {"registration_drop_3", L, "drop 3 at 70005 after 1", O::Loaded, kLoaded},
    {"registration_badcrc_3", L, "badcrc 3 at 70005 after 1", O::Loaded, kLoaded},
    {"registration_exception_2", L, "exception 2 1 at 70005 after 1", O::NotRegistered,
     kLoadNoAddress},
    {"registration_exception_6_3", L, "exception 6 3 at 70005 after 1", O::Loaded, kLoaded},
};
INSTANTIATE_TEST_SUITE_P(ClearAndLoad, AimedFault, ::testing::ValuesIn(kClearAndLoad),
                         rowName<Row>);

// ---- The adapter pulled out for 3 s in a phase

struct PulledRow {
    const char* name;
    Operation operation;
    std::string request; // "REG [after K]": the request the adapter is pulled at
    std::string hold;    // a fault that holds the link at that request while the adapter goes
    Outcome outcome;
    std::string status;
    bool waits; // whether the link says it waits for the line
};

void PrintTo(const PulledRow& row, std::ostream* out) {
    *out << row.name;
}

class PulledAdapter : public ControlExchangeTest, public ::testing::WithParamInterface<PulledRow> {
protected:
    // Pulls the adapter out once the drive has taken the request, and puts it back 3 s later.
    void pullAt(const std::string& request) {
        sim->command("notify at " + request);
        notifier = std::make_unique<QSocketNotifier>(sim->controlFd(), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &link(), [this] {
            if (pulled || !sim->takeEvent("REQUEST"))
                return;
            pulled = true;
            notifier->setEnabled(false);
            sim->command("unplug");
            QTimer::singleShot(3000, &link(), [this] { sim->command("plug"); });
        });
    }

    std::unique_ptr<QSocketNotifier> notifier;
    bool pulled = false;
};

TEST_P(PulledAdapter, IsWaitedForOnceTheFlashIsTouched) {
    const PulledRow& p = GetParam();
    const Row row{p.name, p.operation, join(p.hold, " at ", p.request), p.outcome, p.status};
    prepare(row);
    pullAt(p.request);
    perform(row.operation);
    ASSERT_TRUE(pulled);
    expectOutcome(row);
    EXPECT_EQ(spiedTexts(*status).contains(kLineLost), p.waits);
}

const std::vector<PulledRow> kPulled{
    // The erase has begun (the drive took the first command, its answer is lost).
    {"erase", D, "70004", "drop 1", O::Sent, kSent, true},
    // The drive took the new speed; its answer at the old one is lost.
    {"speed_switch", D, "40031", "drop 1", O::Sent, kSent, true},
    // The drive is busy and has not ended the download when the adapter goes.
    {"download_end", D, "70006", "exception 6 3", O::Sent, kSent, true},
    // Nothing is written yet: the load ends with the line error.
    {"name_fetch", L, "70014", "drop 1", O::Untouched, kNamesError + "*", false},
    // The drive took the registration; its answer is lost.
    {"registration", L, "70005 after 1", "drop 1", O::Loaded, kLoaded, true},
};
INSTANTIATE_TEST_SUITE_P(Phases, PulledAdapter, ::testing::ValuesIn(kPulled), rowName<PulledRow>);

// ---- The restart at another speed

// A drive some tool left at the download speed, downloaded with the operator's speed at
// 56000: it restarts at its power-on speed, 9600, where the verify finds it. The link keeps the
// operator's speed, and its polls say where the drive answers.
TEST_F(ControlExchangeTest, DriveRestartedAtItsPowerOnSpeedIsVerifiedThere) {
    const Row row{"restart_at_9600",
                  D,
                  {},
                  Outcome::Sent,
                  "{file} sent and verified - the drive answers at 9600 bit/s"};
    start(D, {"--baud", "9600"}, 1, 56000,
          [](vortan::LinkOptions& options) { options.drivePoll = std::chrono::milliseconds(200); });
    sim->command("set 40031 8");
    link().SetVerifyAfterWrite(true);
    fillDrive();
    writeSystemCode(kPrimeHeader);
    perform(D);
    expectOutcome(row);
    EXPECT_TRUE(spiedTexts(*status).contains("Verifying"));
    EXPECT_EQ(ToText(link().Channel().Settings()), "56000,e,8,1");
    EXPECT_EQ(ToText(link().SavedSettings()), "56000,e,8,1");

    const std::string writes = sim->stat("WRITES");
    bool told = false;
    const auto connection = QObject::connect(
        &link(), &LinkObject::UpdateDriveInfo, &link(), [&](const QString&, const QString& memory) {
            told = told || memory == "Drive answers at 9600 bit/s";
        });
    auto* timer = link().findChild<QTimer*>("pollTimer");
    timer->start();
    EXPECT_TRUE(waitUntil([&] { return told; }, 10000)) << "the polls name the drive's speed";
    timer->stop();
    QObject::disconnect(connection);
    EXPECT_EQ(sim->stat("WRITES"), writes) << "the drive's speed is left alone";
    EXPECT_EQ(sim->stat("BAUD"), "9600");
}

} // namespace
