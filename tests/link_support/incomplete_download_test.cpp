// The record of a download cut short as a file: what any device and file name become on disk
// and back, and what a damaged text is taken for.
#include "incomplete_download.h"
#include "temp_folder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vortan::IncompleteDownload;

namespace {

// Writes all records into one folder before reading any back, so two devices mapped to the same
// file name would show up as a wrong record.
TEST(IncompleteDownload, AnyDeviceAndFileNameComeBackAsTheyWere) {
    TempFolder tmp;
    // The three numbers are optional. Absent ones must come back absent, distinct from the stored
    // -1 and 0 of the last record.
    const std::vector<IncompleteDownload> records{
        {"/dev/serial/by-id/usb-FTDI_X-if00-port0", 0x0401, 21, 10, "/home/t/7710QF21.HEX",
         "2026-12-20T14:05:33+0100"},
        // Names a line-based file must not be split by: a line end, '=', a backslash, bytes
        // that are no UTF-8; and a device that differs from another only where '/' is.
        {"/dev/a%2Fb", std::nullopt, std::nullopt, std::nullopt, "/tmp/two\nlines=\\x41\\\xff.hex",
         "2026-12-20T00:00:00-0500"},
        {"/dev/a/b", -1, 0, 2147483647, "rel.hex", "2026-01-01T23:59:59+0000"},
    };
    // False is the success result of writing, as it is of removing below.
    for (const IncompleteDownload& record : records)
        ASSERT_FALSE(vortan::WriteIncompleteDownload(tmp.path(), record)) << record.device;
    for (const IncompleteDownload& record : records) {
        std::string problem;
        EXPECT_EQ(vortan::ReadIncompleteDownload(tmp.path(), record.device, problem), record)
            << record.device << ": " << problem;
        EXPECT_EQ(problem, "");
    }
    // One file per device and nothing else: no temporary file may be left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 3);

    // Removing one leaves the others; removing it again is no error.
    EXPECT_FALSE(vortan::RemoveIncompleteDownload(tmp.path(), "/dev/a/b"));
    EXPECT_FALSE(vortan::RemoveIncompleteDownload(tmp.path(), "/dev/a/b"));
    std::string problem;
    // A missing record is no problem to report: the result is empty and so is the problem text. A
    // damaged record differs by giving a reason.
    EXPECT_FALSE(vortan::ReadIncompleteDownload(tmp.path(), "/dev/a/b", problem));
    EXPECT_EQ(problem, "");
    // "/dev/a%2Fb" must survive the removal of "/dev/a/b", which it would not if '/' were written
    // as %2F without escaping '%' as well.
    EXPECT_TRUE(vortan::ReadIncompleteDownload(tmp.path(), "/dev/a%2Fb", problem));
}

TEST(IncompleteDownload, ALinkPlantedUnderTheRecordsNameIsReplacedNotFollowed) {
    TempFolder tmp;
    const IncompleteDownload record{
        "/dev/ttyUSB0", 0x0401, 21, 10, "x.hex", "2026-12-20T14:05:33+0100"};
    const fs::path target = tmp.path() / "elsewhere";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // link to it is made.
    std::ofstream(target) << "kept";
    fs::create_symlink(target, vortan::IncompleteDownloadFile(tmp.path(), record.device));
    ASSERT_FALSE(vortan::WriteIncompleteDownload(tmp.path(), record));
    // Opening the record's name for writing would follow the link and overwrite this text. The
    // link itself has to give way to a regular file.
    EXPECT_EQ(fileContents(target), "kept");
    EXPECT_FALSE(fs::is_symlink(vortan::IncompleteDownloadFile(tmp.path(), record.device)));
}

// Each text must be refused with exactly the reason listed. A wrong first line is reported as no
// record at all, a line that cannot be read is quoted, and a required entry that is absent or
// empty gets the common message.
TEST(IncompleteDownload, DamagedTextsAreRefusedWithTheirReason) {
    const std::string head = "Tesmark incomplete download 1\n";
    // Holds just the three required entries. The numbers may be left out, so this after the head
    // is a complete record, and each case below adds or changes one thing.
    const std::string whole = "device=/dev/x\nfile=a.hex\ntime=2026-12-20T14:05:33+0100\n";
    struct Case {
        std::string text;
        std::string problem;
    };
    // In "a\x4" the escape lacks its second hex digit. The message quotes the line with its
    // backslash shown as \x5C, so the damaged text cannot be mistaken for an escape of the
    // message. 99999999999 is refused for its size, well above the 2147483647 that is stored
    // correctly above.
    const std::vector<Case> cases{
        {"", "not a record of an incomplete download"},
        {"Tesmark incomplete download 2\n" + whole, "not a record of an incomplete download"},
        {head + "device=/dev/x\nfile=a\\x4\ntime=2026-12-20T14:05:33+0100\n",
         "damaged line \"file=a\\x5Cx4\""},
        {head + whole + "identity=12a\n", "damaged line \"identity=12a\""},
        {head + whole + "software=99999999999\n", "damaged line \"software=99999999999\""},
        {head + "device=/dev/x\nfile=a.hex\ntime=2026-12-20 14:05\n",
         "damaged line \"time=2026-12-20 14:05\""},
        {head + "device=/dev/x\nfile=a.hex\n", "the device, the file or the time is missing"},
        {head + "device=\nfile=a.hex\ntime=2026-12-20T14:05:33+0100\n",
         "the device, the file or the time is missing"},
        {head + "no equals sign\n" + whole, "damaged line \"no equals sign\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        EXPECT_FALSE(vortan::ParseIncompleteDownload(c.text, problem));
        EXPECT_EQ(problem, c.problem);
    }
    // Keys of a later version are passed over.
    std::string problem;
    // An unknown key is accepted as long as its line has the form key=value; the line without '='
    // above is refused.
    const auto later = vortan::ParseIncompleteDownload(head + whole + "serial=123\n", problem);
    ASSERT_TRUE(later) << problem;
    EXPECT_EQ(later->file, "a.hex");
}

TEST(IncompleteDownload, TheOperatorIsShownTheMinute) {
    // The seconds and the zone are dropped and the 'T' becomes a space; the hour is not converted
    // to another zone.
    EXPECT_EQ(vortan::ShownTime("2026-12-20T14:05:33+0100"), "2026-12-20 14:05");
    // The clock's value cannot be compared with a fixed text, so the parser's own check of the
    // time format is used on it.
    const std::string now = vortan::IncompleteDownloadTimeNow();
    std::string problem;
    const auto parsed = vortan::ParseIncompleteDownload(
        "Tesmark incomplete download 1\ndevice=/d\nfile=f\ntime=" + now + "\n", problem);
    EXPECT_TRUE(parsed) << now << ": " << problem;
}

} // namespace
