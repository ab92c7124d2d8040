// Firmware download, bootstrap loader, read-back and clearing all programs, run by an
// in-process link object against drive-sim on a real pseudo-terminal. What reaches the
// drive's memory and what lands in the read-back file is checked against srecord's Intel HEX
// reader, which owes nothing to ours.
#include "drive_sim_process.h"
#include "each_line.h"
#include "hex_record.h"
#include "line_rig.h"
#include "srec_tool.h"
#include "unique_fd.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>

using namespace linktest;
using vortan::LinkObject;
using vortan::ToText;
namespace fs = std::filesystem;

namespace {

// A whole download or read-back on a slow machine under sanitizers.
constexpr int kOperationTimeoutMs = 600000;

struct Record {
    int type;
    std::uint32_t address;
    Bytes data;
};

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string lines(const std::vector<std::string>& all) {
    std::string text;
    for (const auto& line : all)
        text.append(line).append("\r\n");
    return text;
}

std::string hexLine(const Record& r) {
    return vortan::FormatHexRecord(r.type, r.address, r.data);
}

class SystemCodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        if (!runSrecCat({"-version"}))
            GTEST_SKIP() << "srec_cat is not installed";
    }

    void start(std::vector<std::string> args, std::int16_t address = 1, LinkOptionsHook hook = {}) {
        sim = std::make_unique<testsupport::DriveSimProcess>(std::move(args));
        rig = std::make_unique<LinkRig>(sim->ptyPath(), std::move(hook));
        rig->connect(address);
        status = std::make_unique<QSignalSpy>(&link(), &LinkObject::UpdateStatus);
    }

    LinkObject& link() { return rig->link(); }
    fs::path folder() const { return rig->folder().path().toStdString(); }

    // Starts an operation and waits for its end; the link's Status() after it.
    std::int32_t run(const std::function<bool(LinkObject&)>& operation) {
        return runOperation(link(), operation, kOperationTimeoutMs);
    }

    Bytes driveMemory(std::uint32_t first, std::uint32_t size) { return sim->memory(first, size); }

    std::unique_ptr<testsupport::DriveSimProcess> sim;
    std::unique_ptr<LinkRig> rig;
    std::unique_ptr<QSignalSpy> status;
};

const std::string kPrimeHeader = ";2.1,1.0,3.0 Prime Software V2.1 15 Dec 2026";

// Data at page 0, a segment base (02), linear bases (04, and 03 read the same way), lines that
// are not records and empty lines.
struct DownloadFile {
    std::string text;     // what the link server reads
    std::string srecText; // the same data as srecord expects it: 03 as 04
};

DownloadFile downloadFile(const std::string& header = kPrimeHeader) {
    const std::vector<Record> records{
        {0, 0x0000, pattern(32, 1)}, {0, 0x0020, pattern(17, 2)},
        {2, 0, {0x10, 0x00}},                              // base 0x10000
        {0, 0x0010, pattern(32, 3)}, {4, 0, {0x00, 0x02}}, // base 0x20000
        {0, 0xFFF0, pattern(16, 4)}, {0, 0x0100, pattern(8, 5)},
    };
    std::vector<std::string> text{header, ""};
    std::vector<std::string> srec;
    for (const auto& r : records) {
        text.push_back(hexLine(r));
        srec.push_back(hexLine(r));
    }
    text.push_back("; a comment");
    text.push_back(hexLine({3, 0, {0x00, 0x03, 0x00, 0x00}})); // base 0x30000
    text.push_back(hexLine({0, 0x0040, pattern(24, 6)}));
    text.push_back(":00000001FF");
    text.push_back("; the end");
    srec.push_back(hexLine({4, 0, {0x00, 0x03}}));
    srec.push_back(hexLine({0, 0x0040, pattern(24, 6)}));
    srec.push_back(":00000001FF");
    return {lines(text), lines(srec)};
}

// ---- Download through the running firmware

class DownloadOnEachLineTest : public SystemCodeTest, public ::testing::WithParamInterface<Line> {};

TEST_P(DownloadOnEachLineTest, PutsEveryDataByteIntoFlashAndRestoresTheLine) {
    start(onLine(GetParam(), {"--erase-time", "0.2"}));
    sim->command("poke 0x38000 5A5A"); // erased by the download
    const DownloadFile file = downloadFile();
    writeFile(folder() / "7710QF21.HEX", file.text);
    writeFile(folder() / "expected.hex", file.srecText);

    EXPECT_EQ(
        run([&](LinkObject& l) { return l.SendSystemCode((folder() / "7710QF21.HEX").string()); }),
        0)
        << link().StatusMessage();
    EXPECT_EQ(link().StatusMessage(), (folder() / "7710QF21.HEX").string() + " sent");
    EXPECT_EQ(driveMemory(0, 0x40000), srecImage(folder() / "expected.hex", 0, 0x40000));
    EXPECT_EQ(sim->stat("EARLY"), "0"); // every request after its silence
    // Back at the operator's settings, the drive restarted at its power-on speed.
    EXPECT_EQ(ToText(link().Channel().Settings()), "9600,e,8,1");
    EXPECT_EQ(sim->stat("BAUD"), "9600");
    EXPECT_FALSE(link().Line().LogFrames);
    const QStringList shown = spiedTexts(*status);
    EXPECT_TRUE(shown.contains("Erasing flash"));
    EXPECT_TRUE(shown.contains("Trying 56000"));
    EXPECT_NE(rig->logText().find("Restore settings 9600,e,8,1"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lines, DownloadOnEachLineTest, kEachLine, lineName);

TEST_F(SystemCodeTest, RefusalsComeBeforeTheFlashIsErased) {
    struct Case {
        const char* name;
        std::vector<std::string> driveArgs;
        std::string file;
        std::int16_t address;
        std::string status;
    };
    const DownloadFile good = downloadFile();
    std::string noEnd = good.text;
    noEnd.erase(noEnd.find(":00000001FF"), 13);
    const std::string prefix = "Error sending system code - ";
    const std::vector<Case> cases{
        {"no end record", {}, noEnd, 1, prefix + "Invalid hex file - no end record"},
        {"header of 11 characters",
         {},
         ";2.1,1.3,3.\r\n:00000001ff\r\n",
         1,
         prefix + "Invalid hex file - line 1: not a header line"},
        {"another family's file",
         {},
         downloadFile(";2.1,1.0,3.0 Tyrin Software V2.1").text,
         1,
         prefix + "Wrong Drive Type"},
        {"neither range fits",
         {"--hw", "31", "--accepted", "10:32"},
         downloadFile(";3.5,1.3,3.0 Prime Software V3.5").text,
         1,
         prefix + "Incompatible hardware version"},
        {"drive not OFF", {"--running"}, good.text, 1, prefix + "Drive is not 'OFF'"},
        {"no answer at address 1",
         {"--bootstrap"},
         good.text,
         1,
         prefix + "Bootload Not Possible, Set Tesmark Address to 10 in Comms Setup Tab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.driveArgs, c.address);
        sim->command("poke 0x100 5A5A");
        writeFile(folder() / "code.hex", c.file);
        EXPECT_EQ(
            run([&](LinkObject& l) { return l.SendSystemCode((folder() / "code.hex").string()); }),
            -1);
        EXPECT_EQ(link().StatusMessage(), c.status);
        EXPECT_EQ(driveMemory(0x100, 2), (Bytes{0x5A, 0x5A})) << "flash touched";
        EXPECT_EQ(ToText(link().Channel().Settings()), "9600,e,8,1");
        EXPECT_TRUE(link().Channel().PortOpen());
    }
}

// Files the download once took as they came: each is refused, naming the physical line and the
// reason, before the drive hears a single request.
TEST_F(SystemCodeTest, HostileHexFilesAreRefusedBeforeTheDriveHearsAnything) {
    start({"--erase-time", "0"});
    sim->command("poke 0 5A 5A 5A 5A");
    sim->command("poke 0x100 5A 5A");
    const Bytes memory = driveMemory(0, 0x40000);
    const std::string data = ":0400100001020304E2"; // 4 bytes at 0x0010
    const std::string end = ":00000001FF";
    const std::string beyond = "beyond the flash (0x00000 to 0x3FFFF)";
    const struct {
        const char* name;
        std::string file;
        std::string detail;
    } cases[] = {
        {"no data", lines({kPrimeHeader, "", end}), "no data"},
        {"data at page 5", lines({kPrimeHeader, ":020000040005F5", data, end}),
         "line 3: data at 0x50010, " + beyond},
        {"data beyond 0x3FFFF",
         lines({kPrimeHeader, ":020000040003F7", hexLine({0, 0xFFF8, pattern(16, 1)}), end}),
         "line 3: data at 0x40000, " + beyond},
        {"extended address 0x0100", lines({kPrimeHeader, ":020000040100F9", data, end}),
         "line 3: data at 0x1000010, " + beyond},
        {"a garbage ':' line", lines({kPrimeHeader, ":garbage", data, end}),
         "line 2: not a hexadecimal digit at position 2"},
        {"a checksum error, lines counted physically",
         kPrimeHeader + "\r\n\r\n; code\n:0400100001020304E3\r" + end + "\r\n",
         "line 4: checksum E3, expected E2"},
        {"a short record", lines({kPrimeHeader, ":04001000010203E2", end}),
         "line 2: length 17, expected 19"},
        {"a long record", lines({kPrimeHeader, data + "00", end}),
         "line 2: length 21, expected 19"},
        {"a bad type", lines({kPrimeHeader, ":0100000A55A0", data, end}),
         "line 2: unknown record type 0A"},
        {"a non-hex digit", lines({kPrimeHeader, ":04001000010203G4E2", end}),
         "line 2: not a hexadecimal digit at position 16"},
        {"the end record only inside a comment", lines({kPrimeHeader, data, "; " + end}),
         "no end record"},
        {"a record after the end record", lines({kPrimeHeader, data, end, data}),
         "line 4: record after the end record"},
        {"a byte given twice with two values",
         lines({kPrimeHeader, data, "; a patch", hexLine({0, 0x0012, {0x09}}), end}),
         "line 4: 0x00012 holds 03 from line 2"},
        {"a record crossing 64 KiB under a segment base",
         lines({kPrimeHeader, ":020000021000EC", hexLine({0, 0xFFF8, pattern(16, 1)}), end}),
         "line 3: data at 0x1FFF8 to 0x20007, past the 64 KiB segment from 0x10000"},
        {"a ':' line of 2 MB", lines({kPrimeHeader, data, ":" + std::string(2 << 20, '0'), end}),
         "line 3: record longer than 521 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder() / "code.hex", c.file);
        const std::string heard = sim->stat("RX");
        EXPECT_EQ(
            run([&](LinkObject& l) { return l.SendSystemCode((folder() / "code.hex").string()); }),
            -1);
        EXPECT_EQ(link().StatusMessage(),
                  "Error sending system code - Invalid hex file - " + c.detail);
        EXPECT_EQ(sim->stat("RX"), heard);
        EXPECT_EQ(sim->stat("WRITES"), "0");
        EXPECT_EQ(driveMemory(0, 0x40000), memory);
    }
}

// A file named on purpose is read whatever its name is: a leading dot hides a name from folder
// listings only, and a wildcard in a name is no pattern.
TEST_F(SystemCodeTest, SystemCodeFileNamedOnPurposeIsSentWhateverItsName) {
    start({"--erase-time", "0"});
    for (const char* name : {".hidden.hex", "with*and?.hex"}) {
        SCOPED_TRACE(name);
        const fs::path file = folder() / name;
        writeFile(file, downloadFile().text);
        EXPECT_EQ(run([&](LinkObject& l) { return l.SendSystemCode(file.string()); }), 0);
        EXPECT_EQ(link().StatusMessage(), file.string() + " sent");
    }
}

// The file is read and checked whole before the drive is touched; what happens to it on disk
// once the send has begun reaches the drive in no part.
TEST_F(SystemCodeTest, FileChangedDuringTheSendLeavesTheCheckedFileSentWhole) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"rewritten in place",
         [](const fs::path& file) {
             writeFile(file, lines({kPrimeHeader, hexLine({0, 0x0000, pattern(32, 9)}), ":garbage",
                                    hexLine({0, 0x0200, pattern(32, 9)}), ":00000001FF"}));
         }},
        {"truncated",
         [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) * 3 / 10); }},
        {"appended",
         [](const fs::path& file) {
             std::ofstream(file, std::ios::binary | std::ios::app)
                 << lines({hexLine({0, 0x0200, pattern(32, 9)}), ":00000001FF"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start({"--erase-time", "0"});
        const DownloadFile download = downloadFile();
        const fs::path file = folder() / "code.hex";
        writeFile(file, download.text);
        writeFile(folder() / "expected.hex", download.srecText);
        const QString sending = QString::fromStdString("Sending " + file.string());
        bool changed = false;
        QObject::connect(&link(), &LinkObject::UpdateStatus, &link(), [&](const QString& text) {
            if (text == sending && !changed) {
                c.change(file);
                changed = true;
            }
        });
        EXPECT_EQ(run([&](LinkObject& l) { return l.SendSystemCode(file.string()); }), 0)
            << link().StatusMessage();
        EXPECT_TRUE(changed);
        EXPECT_EQ(link().StatusMessage(), file.string() + " sent");
        EXPECT_EQ(driveMemory(0, 0x40000), srecImage(folder() / "expected.hex", 0, 0x40000));
    }
}

TEST_F(SystemCodeTest, HostileFileNamesAreRefusedWithoutTouchingTheDrive) {
    start({"--erase-time", "0"});
    sim->command("poke 0x100 5A5A");
    const fs::path fifo = folder() / "fifo.hex";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(folder() / "missing.hex", folder() / "dangling.hex");
    // What is there but is no regular file says so (a pipe would hold the download for good);
    // what is not there is the plain error.
    const std::string notRegular = ": not a regular file";
    const struct {
        std::string name;
        std::string detail;
    } cases[] = {
        {folder().string(), " - " + folder().string() + notRegular},
        {"/dev/zero", " - /dev/zero" + notRegular},
        {fifo.string(), " - " + fifo.string() + notRegular},
        {(folder() / "dangling.hex").string(), ""},
        {"/" + std::string(1 << 20, 'a'), ""},
        {"", ""},
    };
    // Each run keeps the log before it; no other file comes or goes.
    const auto filesBesideKeptLogs = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (!std::regex_match(entry.path().filename().string(),
                                  std::regex(R"(Tesmark\.[1-9]\.log)")))
                names.insert(entry.path().filename().string());
        return names;
    };
    const std::set<std::string> before = filesBesideKeptLogs();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        EXPECT_EQ(run([&](LinkObject& l) { return l.SendSystemCode(c.name); }), -1);
        EXPECT_EQ(link().StatusMessage(),
                  "Error sending system code - Invalid hex file" + c.detail);
        EXPECT_EQ(sim->stat("WRITES"), "0");
    }
    EXPECT_EQ(driveMemory(0x100, 2), (Bytes{0x5A, 0x5A}));
    EXPECT_EQ(filesBesideKeptLogs(), before);
}

TEST_F(SystemCodeTest, VersionRangesOfTheDriveOrOfTheHeaderAcceptTheFile) {
    struct Case {
        std::vector<std::string> driveArgs;
        std::string header;
    };
    const std::vector<Case> cases{
        {{"--hw", "40", "--accepted", "10:32"}, ";2.1,1.3,3.0 Prime Software V2.1"},
        {{"--hw", "20", "--accepted", "10:32"}, ";3.5,1.3,3.0 Prime Software V3.5"},
        // A drive without 40142/40143 and hardware 1.2: only the header's range can accept.
        {{"--hw", "12"}, ";3.5,1.2,1.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        std::vector<std::string> args = c.driveArgs;
        args.insert(args.end(), {"--erase-time", "0"});
        start(args);
        writeFile(folder() / "code.hex", downloadFile(c.header).text);
        EXPECT_EQ(
            run([&](LinkObject& l) { return l.SendSystemCode((folder() / "code.hex").string()); }),
            0)
            << link().StatusMessage();
    }
}

TEST_F(SystemCodeTest, FirstEraseCommandRefusedFailsTheDownload) {
    start({});
    QObject::connect(&link(), &LinkObject::UpdateStatus, &link(), [&](const QString& text) {
        if (text == "Erasing flash")
            sim->command("exception 2 1");
    });
    writeFile(folder() / "code.hex", downloadFile().text);
    EXPECT_EQ(
        run([&](LinkObject& l) { return l.SendSystemCode((folder() / "code.hex").string()); }), -1);
    EXPECT_EQ(link().StatusMessage(),
              "Error sending system code - Drive reports error - Illegal data address");
}

TEST_F(SystemCodeTest, EraseThatIsNeverConfirmedEndsAtTheEraseLimit) {
    // The drive takes erase commands for an hour; the link's limit (10 s in the product) is
    // shortened, and the erase commands it sent until then show that it kept asking.
    start({"--erase-time", "3600"}, 1, [](vortan::LinkOptions& o) { o.timings.eraseSeconds = 1; });
    writeFile(folder() / "code.hex", downloadFile().text);
    EXPECT_EQ(
        run([&](LinkObject& l) { return l.SendSystemCode((folder() / "code.hex").string()); }), -1);
    EXPECT_EQ(link().StatusMessage(),
              "Error sending system code - Flash erase not confirmed by the drive - the drive's "
              "system code is incomplete; send it again");
    EXPECT_GT(std::stoi(sim->stat("WRITES")), 2);
}

TEST_F(SystemCodeTest, CancelDuringSendingIsRefusedAndTheDownloadGoesOn) {
    start({"--erase-time", "0"});
    writeFile(folder() / "code.hex", downloadFile().text);
    bool cancelled = false;
    QObject::connect(&link(), &LinkObject::UpdateStatus, &link(), [&](const QString& text) {
        if (text.startsWith("Sending ") && text.endsWith("code.hex") && !cancelled) {
            cancelled = true;
            link().Cancel();
        }
    });
    EXPECT_EQ(
        run([&](LinkObject& l) { return l.SendSystemCode((folder() / "code.hex").string()); }), 0);
    EXPECT_TRUE(spiedTexts(*status).contains("Do not cancel - unrecoverable operation"));
}

TEST_F(SystemCodeTest, LostAndGarbledRepliesWhileSendingStillGiveExactFlash) {
    start({"--erase-time", "0"});
    std::vector<std::string> text{kPrimeHeader};
    for (std::uint32_t at = 0; at < 0x10000; at += 32)
        text.push_back(hexLine({0, at, pattern(32, static_cast<std::uint8_t>(at >> 5))}));
    text.push_back(":00000001FF");
    writeFile(folder() / "code.hex", lines(text));
    writeFile(folder() / "expected.hex", lines({text.begin() + 1, text.end()}));
    // A lost or garbled reply at every fifth percent of the sending, about one block in 14.
    int n = 0;
    QObject::connect(&link(), &LinkObject::UpDateProgress, &link(), [&](qint16 percent) {
        if (percent > 0 && percent % 5 == 0)
            sim->command(++n % 2 ? "drop 1" : "badcrc 1");
    });
    EXPECT_EQ(
        run([&](LinkObject& l) { return l.SendSystemCode((folder() / "code.hex").string()); }), 0)
        << link().StatusMessage();
    EXPECT_GT(n, 10);
    EXPECT_EQ(driveMemory(0, 0x10000), srecImage(folder() / "expected.hex", 0, 0x10000));
}

TEST_F(SystemCodeTest, CommsParametersCannotChangeWhileAnOperationRuns) {
    start({"--erase-time", "0"});
    writeFile(folder() / "code.hex", downloadFile().text);
    std::optional<bool> answer;
    QObject::connect(&link(), &LinkObject::UpdateStatus, &link(), [&](const QString& text) {
        if (text == "Erasing flash" && !answer)
            answer = link().SetCommsParameters(2, 9600, 5);
    });
    EXPECT_EQ(
        run([&](LinkObject& l) { return l.SendSystemCode((folder() / "code.hex").string()); }), 0);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer);
    EXPECT_EQ(link().Channel().CommPort(), 1);
    EXPECT_EQ(link().Line().ModbusAddress, 1);
}

TEST_F(SystemCodeTest, DriveThatDiesPartWayIsRetriedUntilCancelledAndTheLineRestored) {
    start({"--erase-time", "0", "--silent-after", "12"});
    writeFile(folder() / "code.hex", downloadFile().text);
    QObject::connect(&link(), &LinkObject::UpdateStatus, &link(), [&](const QString& text) {
        if (text.startsWith("Error - "))
            link().Cancel();
    });
    EXPECT_EQ(
        run([&](LinkObject& l) { return l.SendSystemCode((folder() / "code.hex").string()); }), -1);
    // Refused while the line might still come back; taken once the same block has failed
    // for a while, and then the operator is told what the drive now holds.
    EXPECT_EQ(link().StatusMessage(),
              "Send system code cancelled - the drive's system code is incomplete; send it again");
    EXPECT_TRUE(spiedTexts(*status).contains("Do not cancel - unrecoverable operation"));
    EXPECT_EQ(ToText(link().Channel().Settings()), "9600,e,8,1");
    EXPECT_TRUE(link().Channel().PortOpen());
}

// ---- Bootstrap loader

std::string loaderFile() {
    // Records in no particular order; one starts 16 bytes below the image.
    return lines({hexLine({0, 0xE200, pattern(32, 0x20)}), hexLine({0, 0xFA40, pattern(32, 0x40)}),
                  hexLine({0, 0xE170, pattern(32, 0x70)}), hexLine({0, 0xF600, pattern(16, 0x60)}),
                  ":00000001FF"});
}

TEST_F(SystemCodeTest, BootstrapLoaderIsWokenFedAndTheDownloadFinishes) {
    start({"--bootstrap", "--erase-time", "0.2"}, 10);
    writeFile(folder() / "Bootstrp.hex", loaderFile());
    const DownloadFile file = downloadFile();
    writeFile(folder() / "code.hex", file.text);
    writeFile(folder() / "expected.hex", file.srecText);
    std::string loaderSettings;
    std::string eraseSettings;
    QObject::connect(&link(), &LinkObject::UpdateStatus, &link(), [&](const QString& text) {
        if (text == "Bootstrap mode - sending bootstrap code")
            loaderSettings = ToText(link().Channel().Settings());
        if (text == "Trying 56000")
            eraseSettings = ToText(link().Channel().Settings());
    });
    EXPECT_EQ(
        run([&](LinkObject& l) { return l.SendSystemCode((folder() / "code.hex").string()); }), 0)
        << link().StatusMessage();
    EXPECT_EQ(loaderSettings, "9600,n,8,1");
    EXPECT_EQ(eraseSettings, "9600,e,8,1");
    const QStringList shown = spiedTexts(*status);
    const QStringList steps{
        "No modbus found - press bootstrap buttons", "Bootstrap mode - sending bootstrap code",
        "Bootstrap mode - sending download code", "Bootstrap mode - erasing flash"};
    qsizetype at = -1;
    for (const QString& step : steps) {
        const qsizetype next = shown.indexOf(step);
        EXPECT_GT(next, at) << step.toStdString();
        at = next;
    }
    // The stream: 0xFA40 block, 0xF600 block, 0xE200 block, zeros where the file gave nothing.
    Bytes expected(1824, 0);
    const Bytes fa40 = pattern(32, 0x40);
    const Bytes f600 = pattern(16, 0x60);
    const Bytes e200 = pattern(32, 0x20);
    std::copy(fa40.begin(), fa40.end(), expected.begin());
    std::copy(f600.begin(), f600.end(), expected.begin() + 32);
    std::copy(e200.begin(), e200.end(), expected.begin() + 288);
    std::string stream = sim->command("bootstream").at(0);
    Bytes got;
    for (std::size_t i = 11; i + 1 < stream.size(); i += 3)
        got.push_back(static_cast<std::uint8_t>(std::stoi(stream.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(driveMemory(0, 0x40000), srecImage(folder() / "expected.hex", 0, 0x40000));
    EXPECT_EQ(sim->stat("EARLY"), "0"); // every request after its silence
}

// The loader file is read and checked before the loader is woken; one that is missing, gives no
// bytes to the loader or holds a damaged record sends nothing and says why.
TEST_F(SystemCodeTest, BootstrapWithoutUsableLoaderFileSendsNothing) {
    const QTemporaryDir installed;
    const fs::path dataFolder = installed.path().toStdString();
    const auto useDataFolder = [&](vortan::LinkOptions& o) { o.dataFolder = dataFolder; };
    const std::string good = hexLine({0, 0xE200, pattern(32, 0x20)});
    const struct {
        const char* name;
        std::optional<std::string> loader;
        std::string detail; // after the file's path
    } cases[] = {
        {"missing", std::nullopt, ""},
        {"no records", "; no records\r\n", " holds no loader bytes"},
        {"data outside the image", lines({hexLine({0, 0x1000, pattern(32, 1)})}),
         " holds no loader bytes"},
        {"a checksum error", lines({good, ":0400100001020304E3"}),
         ", line 2: checksum E3, expected E2"},
        {"a short record", lines({"; loader", "", ":10E200000102"}),
         ", line 3: length 13, expected 43"},
        {"a record after the end record", lines({good, ":00000001FF", good}),
         ", line 3: record after the end record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start({"--bootstrap"}, 10, useDataFolder);
        const fs::path loader = folder() / "Bootstrp.hex";
        if (c.loader)
            writeFile(loader, *c.loader);
        writeFile(folder() / "code.hex", downloadFile().text);
        EXPECT_EQ(
            run([&](LinkObject& l) { return l.SendSystemCode((folder() / "code.hex").string()); }),
            -1);
        const std::string detail = c.loader ? join(loader.string(), c.detail)
                                            : join("Bootstrp.hex not found in ", folder().string(),
                                                   " or ", dataFolder.string());
        EXPECT_EQ(link().StatusMessage(),
                  join("Error sending system code - Bootstrap loader file not usable - ", detail));
        EXPECT_FALSE(spiedTexts(*status).contains("No modbus found - press bootstrap buttons"));
        EXPECT_EQ(sim->command("bootstream").at(0), "BOOTSTREAM");
    }
}

// A loader file that is no regular file is refused with the reason before the loader is woken:
// a pipe would have held the download until a writer came, a device would feed it forever.
TEST_F(SystemCodeTest, BootstrapLoaderFileThatIsNoRegularFileSendsNothing) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
    } cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }},
        {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start({"--bootstrap"}, 10);
        const fs::path loader = folder() / "Bootstrp.hex";
        c.plant(loader);
        writeFile(folder() / "code.hex", downloadFile().text);
        const std::string writes = sim->stat("WRITES");
        EXPECT_EQ(
            run([&](LinkObject& l) { return l.SendSystemCode((folder() / "code.hex").string()); }),
            -1);
        EXPECT_EQ(link().StatusMessage(),
                  join("Error sending system code - Bootstrap loader file not usable - ",
                       loader.string(), ": not a regular file"));
        EXPECT_FALSE(spiedTexts(*status).contains("No modbus found - press bootstrap buttons"));
        EXPECT_EQ(sim->command("bootstream").at(0), "BOOTSTREAM");
        EXPECT_EQ(sim->stat("WRITES"), writes);
    }
}

// Once the download program is fed, the loader erases the flash: a failure from there on
// tells the operator the drive's code is incomplete.
TEST_F(SystemCodeTest, FailureAfterTheLoaderIsFedSaysTheCodeIsIncomplete) {
    start({"--bootstrap", "--erase-time", "0.2"}, 10);
    writeFile(folder() / "Bootstrp.hex", loaderFile());
    writeFile(folder() / "code.hex", downloadFile().text);
    QObject::connect(&link(), &LinkObject::UpdateStatus, &link(), [&](const QString& text) {
        if (text == "Bootstrap mode - erasing flash")
            sim->command("exception 4 1");
    });
    EXPECT_EQ(
        run([&](LinkObject& l) { return l.SendSystemCode((folder() / "code.hex").string()); }), -1);
    EXPECT_EQ(link().StatusMessage(),
              "Error sending system code - Drive reports error - Exception "
              "code 4 - the drive's system code is incomplete; send it again");
    // Recorded before the loader ran the erase; no firmware told who the drive is.
    std::vector<std::string> records;
    for (const auto& entry : fs::directory_iterator(folder()))
        if (entry.path().filename().string().starts_with("IncompleteDownload-"))
            records.push_back(readFile(entry.path()));
    ASSERT_EQ(records.size(), 1U);
    EXPECT_NE(records[0].find("\nfile=" + (folder() / "code.hex").string() + "\n"),
              std::string::npos)
        << records[0];
    EXPECT_EQ(records[0].find("identity="), std::string::npos) << records[0];
}

TEST_F(SystemCodeTest, CancelWhileWaitingForTheLoaderRestoresTheLine) {
    start({"--silent-after", "0"}, 10);
    writeFile(folder() / "Bootstrp.hex", loaderFile());
    writeFile(folder() / "code.hex", downloadFile().text);
    QObject::connect(&link(), &LinkObject::UpdateStatus, &link(), [&](const QString& text) {
        if (text == "No modbus found - press bootstrap buttons")
            QTimer::singleShot(1500, &link(), [&] { link().Cancel(); });
    });
    EXPECT_EQ(
        run([&](LinkObject& l) { return l.SendSystemCode((folder() / "code.hex").string()); }), -1);
    EXPECT_EQ(link().StatusMessage(), "Send system code cancelled");
    EXPECT_EQ(ToText(link().Channel().Settings()), "9600,e,8,1");
}

// ---- The record of a download cut short

// A download that has begun to erase is recorded in the server's folder until the drive holds
// the whole code; the poll shows the record while the drive on that port may be the one.
class CutShortTest : public SystemCodeTest {
protected:
    // The server's folder, outliving the link objects that use it.
    LinkOptionsHook inAppFolder(LinkOptionsHook more = {}) {
        return [this, more](vortan::LinkOptions& o) {
            o.appFolder = appFolder();
            if (more)
                more(o);
        };
    }
    fs::path appFolder() const { return appDir.path().toStdString(); }
    void startInAppFolder(std::vector<std::string> args, LinkOptionsHook more = {}) {
        start(std::move(args), 1, inAppFolder(std::move(more)));
    }
    // A new link object on the same drive and folder, as a client that starts again gets.
    void relink() {
        status.reset();
        rig.reset();
        rig = std::make_unique<LinkRig>(sim->ptyPath(), inAppFolder());
        rig->connect();
        status = std::make_unique<QSignalSpy>(&link(), &LinkObject::UpdateStatus);
    }
    std::string logText() const { return readFile(appFolder() / "Tesmark.log"); }
    // One poll's drive and memory lines.
    std::pair<QString, QString> poll() {
        QSignalSpy info(&link(), &LinkObject::UpdateDriveInfo);
        link().PollDrive();
        if (info.isEmpty())
            return {};
        return {info.last().at(0).toString(), info.last().at(1).toString()};
    }
    // The records in the folder.
    std::vector<fs::path> records() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(appFolder()))
            if (entry.path().filename().string().starts_with("IncompleteDownload-"))
                found.push_back(entry.path());
        return found;
    }
    // The one record's lines after its first, "key=value" each.
    std::map<std::string, std::string> recordFields() const {
        const auto all = records();
        if (all.size() != 1)
            return {};
        std::istringstream text(readFile(all[0]));
        std::map<std::string, std::string> fields;
        std::string line;
        std::getline(text, line);
        EXPECT_EQ(line, "Tesmark incomplete download 1");
        while (std::getline(text, line))
            if (const auto equals = line.find('='); equals != std::string::npos)
                fields[line.substr(0, equals)] = line.substr(equals + 1);
        return fields;
    }
    // The warning the poll shows for the one record, its time as the record keeps it.
    std::string warning(const std::string& fileName) const {
        const std::string time = recordFields()["time"];
        return "Download cut short at " + time.substr(0, 10) + " " + time.substr(11, 5) + " (" +
               fileName + ") - if this is that drive, send its system code again";
    }
    std::int32_t send(const fs::path& file) {
        return run([&](LinkObject& l) { return l.SendSystemCode(file.string()); });
    }
    // The erase's second request is refused: the flash is erased and the download fails.
    void failNextErase() { sim->command("exception 4 1 at 70004 after 1"); }
    // The drive's erase that a failure left open is ended, as the next request ends it (with
    // exception 2), so that the next download's erase starts afresh.
    void endEraseCycle() {
        EXPECT_EQ(errorNumber([&] { link().Registers().WriteRegisterOnce(70004, 1); }),
                  linkError(2));
    }
    // A download whose erase the drive never confirms: it fails once the flash is touched.
    void failAfterTheErase(const fs::path& file) {
        failNextErase();
        EXPECT_EQ(send(file), -1);
        endEraseCycle();
    }

    // A drive whose download failed after the erase, sent file; the one record it left, empty
    // when there is not exactly one.
    fs::path recordOfAFailedDownload(const fs::path& file) {
        startInAppFolder({"--erase-time", "0"});
        writeFile(file, downloadFile().text);
        failAfterTheErase(file);
        const std::vector<fs::path> left = records();
        EXPECT_EQ(left.size(), 1U);
        return left.size() == 1 ? left[0] : fs::path();
    }

    QTemporaryDir appDir;
};

TEST_F(CutShortTest, DownloadCutShortOnADeadLineIsShownUntilTheCodeIsSentWhole) {
    // At 9600 bit/s throughout (no speed register), so that the drive answers the polls at the
    // operator's speed once it speaks again.
    startInAppFolder({"--erase-time", "0", "--no-speed-register", "--silent-after", "14"});
    sim->command("poke 0x38000 5A5A");
    const DownloadFile file = downloadFile();
    const fs::path code = appFolder() / "7710QF21.HEX";
    writeFile(code, file.text);
    writeFile(appFolder() / "expected.hex", file.srecText);
    QObject::connect(&link(), &LinkObject::UpdateStatus, &link(), [&](const QString& text) {
        if (text.startsWith("Error - "))
            link().Cancel();
    });
    EXPECT_EQ(send(code), -1);
    ASSERT_EQ(link().StatusMessage(),
              "Send system code cancelled - the drive's system code is incomplete; send it again");
    EXPECT_EQ(driveMemory(0x38000, 2), (Bytes{0xFF, 0xFF})) << "the flash was not erased";

    auto fields = recordFields();
    EXPECT_EQ(fields["device"], sim->ptyPath());
    EXPECT_EQ(fields["identity"], "1025");
    EXPECT_EQ(fields["software"], "21");
    EXPECT_EQ(fields["hardware"], "10");
    EXPECT_EQ(fields["file"], code.string());
    EXPECT_TRUE(
        std::regex_match(fields["time"], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})")))
        << fields["time"];
    const std::string cutShort = warning("7710QF21.HEX");

    // A new link object: nothing answers yet, then the drive does.
    relink();
    EXPECT_EQ(poll(),
              std::make_pair(QString("No drive detected"),
                             QString::fromStdString(
                                 cutShort + " - set address 10 to use the drive's loader")));
    sim->command("silent off");
    EXPECT_EQ(poll(), std::make_pair(QString("Halvec Prime 12.5A 400V, S/W Ver 2.1, H/W Ver 1.0"),
                                     QString::fromStdString(cutShort)));
    // A drive of another identity is not the one the record speaks of.
    sim->command("set 40613 0x0402");
    EXPECT_EQ(poll().second, "12,288 bytes free (2,048 bytes RAM) - 0 programs loaded");
    sim->command("set 40613 0x0401");

    // Sent again, whole and verified: the record goes, and the memory text is back.
    link().SetVerifyAfterWrite(true);
    EXPECT_EQ(send(code), 0) << link().StatusMessage();
    EXPECT_EQ(driveMemory(0, 0x40000), srecImage(appFolder() / "expected.hex", 0, 0x40000));
    EXPECT_EQ(records(), std::vector<fs::path>{});
    EXPECT_EQ(poll().second, "12,288 bytes free (2,048 bytes RAM) - 0 programs loaded");
}

// Every ending once the flash is touched, short of a verified whole code, leaves the record; an
// erase the drive refused at once touched nothing and leaves what was recorded before.
TEST_F(CutShortTest, OnlyAWholeCodeRemovesTheRecord) {
    struct Case {
        const char* name;
        std::vector<std::string> drive; // commands before the download
        bool cancelAtVerify;
        const char* status;
    };
    const std::vector<Case> cases{
        {"verify finds a byte that differs", {"wrongbyte at 70002 after 2"}, false, nullptr},
        {"verify cancelled", {}, true, "code.hex sent - verify cancelled"},
        {"the end of the download refused", {"exception 3 1 at 70006"}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startInAppFolder({"--erase-time", "0"});
        const fs::path code = appFolder() / "code.hex";
        writeFile(code, downloadFile().text);
        link().SetVerifyAfterWrite(true);
        for (const std::string& command : c.drive)
            sim->command(command);
        if (c.cancelAtVerify)
            QObject::connect(&link(), &LinkObject::UpdateStatus, &link(), [&](const QString& text) {
                if (text == "Verifying")
                    link().Cancel();
            });
        EXPECT_EQ(send(code), -1);
        if (c.status) {
            EXPECT_EQ(link().StatusMessage(), (appFolder() / c.status).string());
        }
        EXPECT_EQ(recordFields()["file"], code.string());
        // A drive that did not take the end is still at the download speed: "No drive
        // detected", with the same warning.
        EXPECT_TRUE(poll().second.toStdString().starts_with(warning("code.hex")));
        fs::remove_all(appFolder() / records().at(0).filename());
    }

    // A record of an earlier download, then a drive that refuses the erase (not OFF).
    startInAppFolder({"--erase-time", "0"});
    const fs::path first = appFolder() / "first.hex";
    writeFile(first, downloadFile().text);
    failAfterTheErase(first);
    ASSERT_EQ(records().size(), 1U);
    const std::string before = readFile(records()[0]);
    sim->command("run on");
    writeFile(appFolder() / "second.hex", downloadFile().text);
    EXPECT_EQ(send(appFolder() / "second.hex"), -1);
    EXPECT_EQ(link().StatusMessage(), "Error sending system code - Drive is not 'OFF'");
    ASSERT_EQ(records().size(), 1U);
    EXPECT_EQ(readFile(records()[0]), before);
    EXPECT_EQ(poll().second.toStdString(), warning("first.hex"));
}

// Clear All sends the drive's code through the same download: it is recorded and ended alike.
TEST_F(CutShortTest, ClearAllIsRecordedAsTheDownloadItRuns) {
    startInAppFolder({"--erase-time", "0"});
    const fs::path code = appFolder() / "7710QF21.HEX";
    writeFile(code, downloadFile().text);
    failNextErase();
    EXPECT_EQ(run([](LinkObject& l) { return l.ClearAllQuilloProgs(); }), -1);
    EXPECT_EQ(recordFields()["file"], code.string());
    EXPECT_EQ(poll().second.toStdString(), warning("7710QF21.HEX"));
    endEraseCycle();

    EXPECT_EQ(run([](LinkObject& l) { return l.ClearAllQuilloProgs(); }), 0)
        << link().StatusMessage();
    EXPECT_EQ(records(), std::vector<fs::path>{});
    EXPECT_EQ(poll().second, "12,288 bytes free (2,048 bytes RAM) - 0 programs loaded");
}

// The folder cannot take the record: the download is not held up for it, the log says so and
// this link object still warns.
TEST_F(CutShortTest, RecordThatCannotBeWrittenIsLoggedAndStillShown) {
    const fs::path code = appFolder() / "code.hex";
    const fs::path recordPath = recordOfAFailedDownload(code);
    ASSERT_FALSE(recordPath.empty());
    fs::remove(recordPath);
    fs::create_directory(recordPath); // a rename cannot replace a folder
    failAfterTheErase(code);
    EXPECT_NE(
        logText().find("Record of an incomplete download not written - " + recordPath.string()),
        std::string::npos)
        << logText();
    EXPECT_TRUE(poll().second.startsWith("Download cut short at "));
}

// What is in the record's place and is no record of this port is passed over and logged; the
// poll never waits on it.
TEST_F(CutShortTest, DamagedForeignOrOddRecordFilesAreIgnored) {
    const fs::path code = appFolder() / "code.hex";
    const fs::path recordPath = recordOfAFailedDownload(code);
    ASSERT_FALSE(recordPath.empty());
    const std::string good = readFile(recordPath);
    std::string foreign = good;
    foreign.replace(foreign.find("device=") + 7, sim->ptyPath().size(), "/dev/ttyUSB7");
    std::string badNumber = good;
    badNumber.replace(badNumber.find("identity=") + 9, 4, "1x25");
    struct Case {
        const char* name;
        std::function<void()> place;
        const char* logged;
    };
    const std::vector<Case> cases{
        {"another format", [&] { writeFile(recordPath, "device=" + sim->ptyPath() + "\n"); },
         "not a record of an incomplete download"},
        {"another device's record", [&] { writeFile(recordPath, foreign); },
         "the record of another device (/dev/ttyUSB7)"},
        {"a damaged number", [&] { writeFile(recordPath, badNumber); }, "damaged line"},
        {"no time", [&] { writeFile(recordPath, good.substr(0, good.find("time="))); },
         "the device, the file or the time is missing"},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(recordPath.c_str(), 0600), 0); }, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(recordPath);
        c.place();
        relink();
        EXPECT_EQ(poll().second, "12,288 bytes free (2,048 bytes RAM) - 0 programs loaded");
        EXPECT_NE(logText().find("Record of an incomplete download ignored - " +
                                 recordPath.string() + ": " + c.logged),
                  std::string::npos)
            << logText();
    }
    fs::remove(recordPath);
    writeFile(recordPath, good);
    relink();
    EXPECT_EQ(poll().second.toStdString(), warning("code.hex"));
}

// ---- Read-back

class RetrieveTest : public SystemCodeTest {
protected:
    // Range A 0..0x7FF, B 0x10000..0x10100 (odd length), C 0x3F800..0x3FFFF: a few KiB that
    // show every rule of the ranges.
    static std::vector<std::string> driveArgs(const std::vector<std::string>& extra) {
        std::vector<std::string> args{"--free",     "0x1000:0x3F7FF", "--system-end", "0x7FF:0",
                                      "--hw-range", "13:30",          "--hw",         "20"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    static void fillMemory(testsupport::DriveSimProcess& drive, std::uint8_t seed) {
        drive.command("poke 0x10000 01 01 01 00"); // one past range B's end
        drive.command(join("poke 0 ", hexText(pattern(64, seed))));
        drive.command(join("poke 0x7E0 ", hexText(pattern(32, seed + 1U))));
        drive.command(join("poke 0x10004 ", hexText(pattern(250, seed + 2U))));
        drive.command(join("poke 0x3FFF0 ", hexText(pattern(16, seed + 3U))));
        drive.command("poke 0x501 77"); // one byte in an otherwise blank record
    }
    void startDrive(const std::vector<std::string>& extra = {}, LinkOptionsHook hook = {}) {
        start(driveArgs(extra), 1, std::move(hook));
        fillMemory(*sim, 9);
    }
    // The names in the server's folder that read-backs give their files while writing them.
    std::vector<std::string> temporaryFiles() const {
        static const std::regex kTemporary("TEMP-[A-Za-z0-9]{6}\\.HEX");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (std::regex_match(entry.path().filename().string(), kTemporary))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The file's data, read by srecord, equals the drive's memory in all three ranges.
    static void expectFileHoldsMemory(const std::string& text, const fs::path& scratch,
                                      testsupport::DriveSimProcess& drive) {
        writeFile(scratch, text.substr(text.find("\r\n") + 2));
        EXPECT_EQ(srecImage(scratch, 0, 0x800), drive.memory(0, 0x800));
        EXPECT_EQ(srecImage(scratch, 0x10000, 0x102), drive.memory(0x10000, 0x102));
        EXPECT_EQ(srecImage(scratch, 0x3F800, 0x800), drive.memory(0x3F800, 0x800));
    }
    static std::string hexText(const Bytes& bytes) {
        std::string text;
        char two[3];
        for (const auto b : bytes) {
            std::snprintf(two, sizeof two, "%02X", b);
            text.append(two).append(" ");
        }
        return text;
    }
};

class RetrieveOnEachLineTest : public RetrieveTest, public ::testing::WithParamInterface<Line> {};

TEST_P(RetrieveOnEachLineTest, FileHoldsTheDriveMemoryWithoutBlankRecords) {
    startDrive(onLine(GetParam()));
    EXPECT_EQ(run([](LinkObject& l) { return l.GetSystemCode(); }), 0) << link().StatusMessage();
    EXPECT_EQ(link().StatusMessage(), "System code retrieved");
    const std::string text = readFile(folder() / "7710QF21.HEX");
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(temporaryFiles().empty());
    const std::string header = text.substr(0, text.find("\r\n"));
    EXPECT_EQ(header.rfind(";2.1,1.3,3.0 Prime Software V2.1 ", 0), 0U) << header;
    EXPECT_NE(text.find("\r\n:00000001ff\r\n"), std::string::npos);
    // srecord reads the same bytes as the drive holds, in all three ranges.
    expectFileHoldsMemory(text, folder() / "body.hex", *sim);
    EXPECT_EQ(sim->stat("EARLY"), "0"); // every request after its silence
    // Blank records are left out: 2 + 1 + 1 records in A, 9 in B, 1 in C, 3 page records.
    std::size_t dataRecords = 0;
    for (std::size_t at = 0; (at = text.find("\r\n:20", at)) != std::string::npos; ++at)
        ++dataRecords;
    EXPECT_EQ(dataRecords, 2U + 1 + 1 + 8 + 0 + 1) << text;
    // Range B ends with the odd byte read as a whole register: a record of 2 bytes at 0x10100.
    EXPECT_NE(text.find("\r\n:02010000"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lines, RetrieveOnEachLineTest, kEachLine, lineName);

// The last range ends at the flash's last byte; when it starts at an odd address, the whole
// register read at its end would put a byte beyond the flash into the file, and the file
// could not be sent back.
TEST_F(RetrieveTest, FileOfADriveWithAnOddFreeEndCanBeSentBack) {
    startDrive({"--free", "0x1000:0x3F7FE"});
    EXPECT_EQ(run([](LinkObject& l) { return l.GetSystemCode(); }), 0) << link().StatusMessage();
    const fs::path file = folder() / "7710QF21.HEX";
    EXPECT_NE(readFile(file).find("\r\n:01ffff00"), std::string::npos); // one byte, 0x3FFFF
    EXPECT_EQ(run([&](LinkObject& l) { return l.SendSystemCode(file.string()); }), 0)
        << link().StatusMessage();
}

TEST_F(RetrieveTest, FileNameFollowsTypeAndVersionAndReplacesTheOldFileOnlyWhenComplete) {
    startDrive({"--identity", "0x0601", "--sw", "5"});
    writeFile(folder() / "7730QF05.HEX", "old");
    bool cancelled = false;
    QObject::connect(&link(), &LinkObject::UpDateProgress, &link(), [&](qint16 p) {
        if (p >= 10 && !cancelled) {
            cancelled = true;
            EXPECT_EQ(temporaryFiles().size(), 1U);
            link().Cancel();
        }
    });
    EXPECT_EQ(run([](LinkObject& l) { return l.GetSystemCode(); }), -1);
    EXPECT_EQ(link().StatusMessage(), "System code retrieval cancelled");
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_EQ(readFile(folder() / "7730QF05.HEX"), "old");

    EXPECT_EQ(run([](LinkObject& l) { return l.GetSystemCode(); }), 0);
    EXPECT_EQ(readFile(folder() / "7730QF05.HEX").rfind(";0.5,1.3,3.0 Tyrin Software V0.5 ", 0),
              0U);
}

// At the operator's 9600 bit/s the memory is read at the download speed, and drive and PC are
// back at 9600 however the read-back ends; another operator speed reads where it is.
TEST_F(RetrieveTest, ReadBackRunsAtTheDownloadSpeedAndPutsTheLineBack) {
    enum class Ending { Success, Cancel, Failure };
    for (const Ending ending : {Ending::Success, Ending::Cancel, Ending::Failure}) {
        startDrive();
        std::string speedWhileReading;
        QObject::connect(&link(), &LinkObject::UpDateProgress, &link(), [&](qint16 p) {
            if (p >= 10 && speedWhileReading.empty()) {
                speedWhileReading = sim->stat("BAUD");
                if (ending == Ending::Cancel)
                    link().Cancel();
                // The file cannot take its name, which was free when the reading began: a
                // failure at the end.
                if (ending == Ending::Failure)
                    fs::create_directory(folder() / "7710QF21.HEX");
            }
        });
        EXPECT_EQ(run([](LinkObject& l) { return l.GetSystemCode(); }),
                  ending == Ending::Success ? 0 : -1)
            << link().StatusMessage();
        EXPECT_EQ(speedWhileReading, "56000");
        EXPECT_EQ(sim->stat("BAUD"), "9600");
        EXPECT_EQ(ToText(link().Channel().Settings()), "9600,e,8,1");
        EXPECT_EQ(sim->command("get 40031").at(0), "VALUE 2");
        if (ending == Ending::Success)
            expectFileHoldsMemory(readFile(folder() / "7710QF21.HEX"), folder() / "body.hex", *sim);
    }

    startDrive({"--baud", "19200"});
    rig->connect(1, 19200);
    EXPECT_EQ(run([](LinkObject& l) { return l.GetSystemCode(); }), 0);
    EXPECT_EQ(sim->stat("BAUD"), "19200");
    EXPECT_EQ(rig->logText().find("Trying Baudrate"), std::string::npos);
}

TEST_F(RetrieveTest, TwoReadBacksAtOnceEachWriteTheirOwnDrivesFile) {
    startDrive();
    // Another type and version, other memory, on a link of its own writing to the same folder.
    testsupport::DriveSimProcess other(driveArgs({"--identity", "0x0601", "--sw", "5"}));
    fillMemory(other, 90);
    LinkRig otherRig(
        other.ptyPath(), [&](vortan::LinkOptions& o) { o.appFolder = folder(); }, 2);
    otherRig.connect();
    // What a killed server left, one that someone holds, and links planted under the old name
    // and under one of the new.
    const fs::path outside = folder() / "outside.txt";
    writeFile(outside, "keep");
    fs::create_hard_link(outside, folder() / "TEMP.HEX");
    fs::create_symlink(outside, folder() / "TEMP-link00.HEX");
    writeFile(folder() / "TEMP-abc123.HEX", "stale");
    writeFile(folder() / "TEMP-held00.HEX", "in use");
    const vortan::UniqueFd held(::open((folder() / "TEMP-held00.HEX").c_str(), O_RDONLY));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

    // The second starts once the first is writing its file: in this one thread it runs to its
    // end inside the first one's wait for a reply, both files open at once.
    QSignalSpy otherEnds(&otherRig.link(), &LinkObject::EndProcess);
    bool otherStarted = false;
    QObject::connect(&link(), &LinkObject::UpDateProgress, &link(), [&] {
        if (!otherStarted)
            otherStarted = otherRig.link().GetSystemCode();
    });
    EXPECT_EQ(run([](LinkObject& l) { return l.GetSystemCode(); }), 0) << link().StatusMessage();
    ASSERT_TRUE(otherStarted);
    ASSERT_TRUE(otherEnds.count() > 0 || otherEnds.wait(kOperationTimeoutMs));
    EXPECT_EQ(otherRig.link().Status(), 0) << otherRig.link().StatusMessage();

    struct Expected {
        std::string name;
        std::string header;
        testsupport::DriveSimProcess& drive;
    };
    for (const Expected& e :
         {Expected{"7710QF21.HEX", ";2.1,1.3,3.0 Prime Software V2.1 ", *sim},
          Expected{"7730QF05.HEX", ";0.5,1.3,3.0 Tyrin Software V0.5 ", other}}) {
        SCOPED_TRACE(e.name);
        const std::string text = readFile(folder() / e.name);
        ASSERT_EQ(text.rfind(e.header, 0), 0U) << text.substr(0, 80);
        std::size_t ends = 0;
        for (std::size_t at = 0; (at = text.find(":00000001ff", at)) != std::string::npos; ++at)
            ++ends;
        EXPECT_EQ(ends, 1U);
        expectFileHoldsMemory(text, folder() / "body.hex", e.drive);
    }
    EXPECT_EQ(temporaryFiles(), (std::vector<std::string>{"TEMP-held00.HEX", "TEMP-link00.HEX"}));
    EXPECT_EQ(readFile(folder() / "TEMP-held00.HEX"), "in use");
    EXPECT_EQ(readFile(outside), "keep");
    EXPECT_EQ(fs::hard_link_count(outside), 2U);
    EXPECT_TRUE(fs::is_symlink(folder() / "TEMP-link00.HEX"));
}

TEST_F(RetrieveTest, DriveWithoutAFamilyIsRefusedBeforeAnythingIsRead) {
    startDrive({"--identity", "0x0501", "--full-id"});
    EXPECT_EQ(run([](LinkObject& l) { return l.GetSystemCode(); }), -1);
    EXPECT_EQ(link().StatusMessage(),
              "Error getting system code - No system code file for drive type 5");
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_EQ(run([](LinkObject& l) { return l.ClearAllQuilloProgs(); }), -1);
    EXPECT_EQ(link().StatusMessage(),
              "Error Clearing Quillo Programs - No system code file for drive type 5");
}

// A name the read-back could not replace (a folder, a pipe) is refused before the memory is
// read, not after minutes of reading; a regular file or a link there is replaced.
TEST_F(RetrieveTest, TargetThatIsNoRegularFileIsRefusedBeforeTheMemoryIsRead) {
    startDrive();
    const fs::path target = folder() / "7710QF21.HEX";
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"a directory", [&] { fs::create_directory(target); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        const std::string writes = sim->stat("WRITES"); // each read sets the memory pointer
        EXPECT_EQ(run([](LinkObject& l) { return l.GetSystemCode(); }), -1);
        EXPECT_EQ(link().StatusMessage(), "Error getting system code - Path/File access error: " +
                                              target.string() + ": not a regular file");
        EXPECT_TRUE(temporaryFiles().empty());
        EXPECT_EQ(sim->stat("WRITES"), writes);
        fs::remove(target);
    }
}

TEST_F(RetrieveTest, BlankSystemCodeEndIsRefusedBeforeAnythingIsRead) {
    startDrive();
    sim->command("poke 0x10000 FF FF FF FF"); // a drive without system code
    EXPECT_EQ(run([](LinkObject& l) { return l.GetSystemCode(); }), -1);
    EXPECT_EQ(link().StatusMessage(), "Error getting system code - The drive reports no system "
                                      "code - load system code first - 0xFFFFFFFF");
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_FALSE(fs::exists(folder() / "7710QF21.HEX"));
    // Clear All must read such a drive's code back first, and says why it cannot.
    const std::string writesBefore = sim->stat("MEMWRITES");
    EXPECT_EQ(run([](LinkObject& l) { return l.ClearAllQuilloProgs(); }), -1);
    EXPECT_EQ(link().StatusMessage(), "Error Clearing Quillo Programs - The drive reports no "
                                      "system code - load system code first - 0xFFFFFFFF");
    EXPECT_EQ(sim->stat("MEMWRITES"), writesBefore);
    EXPECT_TRUE(temporaryFiles().empty());
    // One past the flash is refused as well; the flash's end itself is read: the read-back
    // goes on into range B (beyond range A's share of the progress), where it is cancelled.
    sim->command("poke 0x10000 01 00 04 00");
    EXPECT_EQ(run([](LinkObject& l) { return l.GetSystemCode(); }), -1);
    EXPECT_EQ(link().StatusMessage(), "Error getting system code - The drive reports no system "
                                      "code - load system code first - 0x40001");
    sim->command("poke 0x10000 00 00 04 00");
    QObject::connect(&link(), &LinkObject::UpDateProgress, &link(), [&](qint16 p) {
        if (p >= 25)
            link().Cancel();
    });
    EXPECT_EQ(run([](LinkObject& l) { return l.GetSystemCode(); }), -1);
    EXPECT_EQ(link().StatusMessage(), "System code retrieval cancelled");
}

// Lost replies are what this is about: each is waited out for a shorter silence than the
// product's.
TEST_F(RetrieveTest, LostAndGarbledRepliesDoNotChangeTheFile) {
    startDrive({}, [](vortan::LinkOptions& o) {
        o.timings.replySilence = 0.1;
        o.timings.retryPause = 0.1;
    });
    ASSERT_EQ(run([](LinkObject& l) { return l.GetSystemCode(); }), 0);
    const std::string clean = readFile(folder() / "7710QF21.HEX");
    // A lost or garbled reply at every new percent of the read-back, about one read in twenty.
    int n = 0;
    QObject::connect(&link(), &LinkObject::UpDateProgress, &link(),
                     [&] { sim->command(++n % 2 ? "drop 1" : "badcrc 1"); });
    ASSERT_EQ(run([](LinkObject& l) { return l.GetSystemCode(); }), 0) << link().StatusMessage();
    EXPECT_GT(n, 4);
    const std::string faulty = readFile(folder() / "7710QF21.HEX");
    // Only the date of the header may differ.
    EXPECT_EQ(faulty.substr(faulty.find("\r\n")), clean.substr(clean.find("\r\n")));
}

// ---- Clear all programs

TEST_F(RetrieveTest, ClearSearchesTheFoldersInOrderAndReadsTheCodeBackWhenNoneHasIt) {
    startDrive({"--erase-time", "0"});
    const QTemporaryDir shared;
    fs::create_directories(fs::path(shared.path().toStdString()) / "7700");
    setenv("TESMARK_DRIVE_H", shared.path().toUtf8().constData(), 1);
    const fs::path inShared = fs::path(shared.path().toStdString()) / "7700" / "7710qf21.hex";
    const std::string sharedCode = downloadFile().text;
    writeFile(inShared, sharedCode);
    // A file of the drive's name that fails the checks fails the clear: the shared folder's
    // file is not sent in its place, and nothing is written to the drive.
    const fs::path broken = folder() / "7710QF21.hex";
    writeFile(broken, join(kPrimeHeader, "\r\n", hexLine({0, 0, pattern(32, 1)}), "\r\n"));
    // What the link says Clear All would send is what it sends, by the file's own spelling;
    // one in the server's folder with the time it was written.
    const auto expectNamed = [&](const fs::path& file, bool found, bool readBack) {
        link().PollDrive();
        const LinkObject::ClearAllFile named = link().GetClearAllFile();
        EXPECT_EQ(named.file, file.string());
        EXPECT_EQ(named.found, found);
        if (!readBack) {
            EXPECT_EQ(named.readBack, "");
            return;
        }
        const QDateTime at =
            QDateTime::fromString(QString::fromStdString(named.readBack), Qt::ISODate);
        EXPECT_TRUE(at.isValid()) << named.readBack;
        EXPECT_EQ(
            at.toSecsSinceEpoch(),
            QFileInfo(QString::fromStdString(file.string())).lastModified().toSecsSinceEpoch());
    };
    expectNamed(broken, true, true);
    const std::string writes = sim->stat("WRITES");
    EXPECT_EQ(run([](LinkObject& l) { return l.ClearAllQuilloProgs(); }), -1);
    EXPECT_EQ(link().StatusMessage(),
              "Error Clearing Quillo Programs - Invalid hex file - no end record");
    EXPECT_EQ(sim->stat("WRITES"), writes);
    fs::remove(broken);

    expectNamed(inShared, true, false);
    EXPECT_EQ(run([](LinkObject& l) { return l.ClearAllQuilloProgs(); }), 0)
        << link().StatusMessage();
    EXPECT_EQ(link().StatusMessage(), "All Quillo programs cleared");
    EXPECT_TRUE(
        spiedTexts(*status).contains(QString::fromStdString(join("Sending ", inShared.string()))))
        << spiedTexts(*status).join("|").toStdString();
    EXPECT_EQ(driveMemory(0, 32), pattern(32, 1));

    // A good file in the server's folder wins over the shared one.
    writeFile(folder() / "7710QF21.HEX",
              lines({kPrimeHeader, hexLine({0, 0, pattern(32, 2)}), ":00000001FF"}));
    expectNamed(folder() / "7710QF21.HEX", true, true);
    EXPECT_EQ(run([](LinkObject& l) { return l.ClearAllQuilloProgs(); }), 0)
        << link().StatusMessage();
    EXPECT_EQ(driveMemory(0, 32), pattern(32, 2));

    // With no file anywhere the code is read back first, then sent.
    unsetenv("TESMARK_DRIVE_H");
    fs::remove(folder() / "7710QF21.HEX");
    sim->command("poke 0x10000 01 01 01 00"); // the code just sent left range B's end blank
    status->clear();
    expectNamed(folder() / "7710QF21.HEX", false, false);
    EXPECT_EQ(run([](LinkObject& l) { return l.ClearAllQuilloProgs(); }), 0)
        << link().StatusMessage();
    expectNamed(folder() / "7710QF21.HEX", true, true);
    const QStringList shown = spiedTexts(*status);
    EXPECT_LT(shown.indexOf("Retrieving system code"), shown.indexOf("System code retrieved"));
    EXPECT_LT(shown.indexOf("System code retrieved"),
              shown.indexOf(
                  QString::fromStdString(join("Sending ", (folder() / "7710QF21.HEX").string()))));
    EXPECT_NE(readFile(folder() / "7710QF21.HEX").find("\r\n:00000001ff\r\n"), std::string::npos);
}

} // namespace
