#include "log_to_file.h"
#include "temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using vortan::LogToFile;

namespace {

// The header follows the system's locale, which is read once per process: this one is set
// before anything reads it. Its afternoon marker "ÖS" (morning "ÖÖ") is not plain ASCII.
const bool kLocaleSet = ::setenv("LC_ALL", "tr_CY", 1) == 0;

class LogToFileTest : public ::testing::Test {
protected:
    // The file without its header line, which carries the date and time.
    std::string body(const fs::path& p) const {
        const std::string all = fileContents(p);
        const auto end = all.find("\r\n");
        EXPECT_EQ(all.rfind("Tesmark Log file Opened ", 0), 0u) << all;
        EXPECT_GT(end, std::string("Tesmark Log file Opened ").size());
        return end == std::string::npos ? all : all.substr(end + 2);
    }

    TempFolder tmp_;
    const fs::path& dir_ = tmp_.path();
};

TEST_F(LogToFileTest, WritesEachKindOfEntryByteExact) {
    LogToFile log(dir_);
    ASSERT_TRUE(log.isOpen());
    EXPECT_EQ(log.path(), dir_ / "Tesmark.log");
    const std::uint8_t request[] = {0x01, 0x03, 0x02, 0x64, 0x00, 0x01, 0xC4, 0x6D};
    const std::uint8_t reply[] = {0x01, 0x03, 0x02, 0x00, 0x0A, 0x38, 0x43};
    int batches = 0;
    log.OnBatchStarted([&] { ++batches; });
    log.LogByteArray2File(false, request);
    // A frame line waits for its batch; the owner is told once per batch.
    EXPECT_EQ(body(log.path()), "");
    log.LogByteArray2File(true, reply);
    EXPECT_EQ(batches, 1);
    log.Flush();
    EXPECT_EQ(body(log.path()), ">>>>  01 03 02 64 00 01 C4 6D \r\n"
                                "<<<<  01 03 02 00 0A 38 43 \r\n"
                                "\r\n");
    log.Flush();
    log.LogString2File("Reading version");
    log.LogErrorString2File("Modbus timeout");
    // Any other entry writes the waiting frames first, so the trace keeps its order.
    log.LogByteArray2File(true, {});
    EXPECT_EQ(batches, 2);
    log.LogString2File("continued");
    EXPECT_EQ(body(log.path()), ">>>>  01 03 02 64 00 01 C4 6D \r\n"
                                "<<<<  01 03 02 00 0A 38 43 \r\n"
                                "\r\n"
                                "Reading version\r\n"
                                "**** Error - Modbus timeout ****\r\n"
                                "\r\n"
                                "<<<<  continued\r\n");
}

TEST_F(LogToFileTest, ControlCharactersInATextAreEscapedSoEachEntryStaysOneLine) {
    LogToFile log(dir_);
    // A file name with a line break, a carriage return, a tab, an escape and a DEL in it;
    // spaces, a backslash and Latin-1 letters stay as they are.
    const std::string name = "/home/op/new\nline\r\tx\x1b\x7f \\ caf\xE9.hex";
    log.LogString2File("Loading " + name);
    log.LogErrorString2File("cannot open " + name);
    EXPECT_EQ(body(log.path()), "Loading /home/op/new\\nline\\r\\tx\\x1b\\x7f \\ caf\xE9.hex\r\n"
                                "**** Error - cannot open /home/op/new\\nline\\r\\tx\\x1b\\x7f "
                                "\\ caf\xE9.hex ****\r\n"
                                "\r\n");
}

TEST_F(LogToFileTest, HeaderHasTheShortDateAndLongTimeOneBytePerCharacter) {
    ASSERT_TRUE(kLocaleSet);
    LogToFile log(dir_);
    const std::string all = fileContents(log.path());
    // d.MM.yyyy h:mm:ss and the marker with its letter in Latin-1 (0xD6), no time zone.
    const std::regex header("Tesmark Log file Opened [0-9]{1,2}\\.[0-9]{2}\\.[0-9]{4} "
                            "[0-9]{1,2}:[0-9]{2}:[0-9]{2} \xD6[\xD6S]\r\n");
    EXPECT_TRUE(std::regex_match(all, header)) << testing::PrintToString(all);
}

TEST_F(LogToFileTest, EachStartReplacesTheFile) {
    const std::uint8_t frame[] = {0x01, 0x10};
    {
        LogToFile first(dir_);
        first.LogString2File("first run");
        first.LogByteArray2File(false, frame);
    }
    // A log that ends writes the frames still waiting.
    EXPECT_EQ(body(dir_ / "Tesmark.log"), "first run\r\n>>>>  01 10 \r\n");
    LogToFile second(dir_);
    second.LogString2File("second run");
    EXPECT_EQ(body(second.path()), "second run\r\n");
    // Frames waiting when the log is started afresh belong to the old trace, which is kept.
    second.LogByteArray2File(false, frame);
    second.PurgeLogFile();
    second.LogString2File("after purge");
    EXPECT_EQ(body(second.path()), "after purge\r\n");
    EXPECT_EQ(body(dir_ / "Tesmark.1.log"), "second run\r\n>>>>  01 10 \r\n");
}

// Each purge keeps the trace it replaces: newest as 1, the oldest beyond 9 dropped. A new log
// object (a new link) replaces the current file and leaves the kept ones alone.
TEST_F(LogToFileTest, APurgeKeepsNineTracesNewestFirst) {
    const struct {
        std::string name;
        std::string keptPattern; // %d: 1 is the newest
    } cases[] = {{"Tesmark.log", "Tesmark.%d.log"}, {"Tesmark-3.log", "Tesmark-3.%d.log"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const fs::path& dir = tmp.path();
        const auto kept = [&](int n) {
            char name[64];
            std::snprintf(name, sizeof name, c.keptPattern.c_str(), n);
            return dir / name;
        };
        {
            LogToFile log(dir, c.name);
            log.LogString2File("run 0");
            for (int run = 1; run <= 11; ++run) {
                log.PurgeLogFile();
                ASSERT_TRUE(log.isOpen());
                log.LogString2File("run " + std::to_string(run));
            }
            EXPECT_EQ(log.keptPath(1), kept(1));
            EXPECT_EQ(log.keptPath(9), kept(9));
        }
        EXPECT_EQ(body(dir / c.name), "run 11\r\n");
        for (int n = 1; n <= LogToFile::kKeptLogs; ++n)
            EXPECT_EQ(body(kept(n)), "run " + std::to_string(11 - n) + "\r\n") << n;
        // Runs 0 and 1 are gone: nothing beyond the ninth.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 10);

        LogToFile next(dir, c.name);
        EXPECT_EQ(body(dir / c.name), "");
        EXPECT_EQ(body(kept(1)), "run 10\r\n");
        EXPECT_EQ(body(kept(9)), "run 2\r\n");
        EXPECT_FALSE(fs::exists(kept(10)));
    }
}

// What is planted under a kept name is never written through or moved along: a link there is
// replaced by the next trace itself, a folder there makes that rename fail, and logging goes on.
// A current log someone removed leaves nothing to keep.
TEST_F(LogToFileTest, KeepingNeverFollowsALinkAndSkipsARenameThatFails) {
    const fs::path secret = dir_ / "secret";
    std::ofstream(secret, std::ios::binary) << "secret";
    LogToFile log(dir_);
    log.LogString2File("first");
    fs::create_symlink(secret, dir_ / "Tesmark.1.log");
    fs::create_symlink(secret, dir_ / "Tesmark.3.log");
    fs::create_directory(dir_ / "Tesmark.2.log");

    log.PurgeLogFile(); // "first" replaces the link at 1; the link at 3 stays where it is
    log.LogString2File("second");
    EXPECT_FALSE(fs::is_symlink(dir_ / "Tesmark.1.log"));
    EXPECT_EQ(body(dir_ / "Tesmark.1.log"), "first\r\n");
    EXPECT_TRUE(fs::is_symlink(dir_ / "Tesmark.3.log"));

    log.PurgeLogFile(); // "first" cannot move onto the folder at 2: it is replaced by "second"
    log.LogString2File("third");
    EXPECT_TRUE(log.isOpen());
    EXPECT_EQ(body(dir_ / "Tesmark.1.log"), "second\r\n");
    EXPECT_TRUE(fs::is_directory(dir_ / "Tesmark.2.log"));
    EXPECT_TRUE(fs::is_empty(dir_ / "Tesmark.2.log"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "Tesmark.3.log"));
    EXPECT_EQ(body(log.path()), "third\r\n");

    fs::remove(log.path());
    log.PurgeLogFile();
    EXPECT_EQ(body(dir_ / "Tesmark.1.log"), "second\r\n");
    EXPECT_EQ(fileContents(secret), "secret");
    EXPECT_FALSE(fs::exists(dir_ / "Tesmark.4.log"));
}

TEST_F(LogToFileTest, ALogThatCannotBeCreatedIsSilentlyOff) {
    const std::uint8_t frame[] = {0x01};
    fs::create_directory(dir_ / "Tesmark.log"); // the name is taken by a folder
    const fs::path folders[] = {dir_ / "missing", dir_};
    for (const auto& folder : folders) {
        LogToFile log(folder);
        EXPECT_FALSE(log.isOpen());
        log.LogString2File("text");
        log.LogErrorString2File("error");
        log.LogByteArray2File(true, frame);
        log.PurgeLogFile();
        EXPECT_FALSE(log.isOpen());
    }
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    EXPECT_TRUE(fs::is_empty(dir_ / "Tesmark.log"));

    // Logging comes back with the next start that can create the file.
    LogToFile log(dir_ / "missing");
    fs::create_directory(dir_ / "missing");
    log.PurgeLogFile();
    EXPECT_TRUE(log.isOpen());
    log.LogString2File("back");
    EXPECT_EQ(body(log.path()), "back\r\n");
}

// Only a regular file takes the log. A pipe under its name held the server for good before:
// its open waited for a reader. Now every one of these turns logging off at once, with why.
TEST_F(LogToFileTest, APipeADeviceOrAFolderUnderTheLogsNameTurnsLoggingOffWithTheReason) {
    const fs::path fifo = dir_ / "fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder.log");
    const struct {
        const char* what;
        fs::path folder;
        std::string name;
        bool reader; // a reader holds the pipe open, so that opening it for writing succeeds
        std::string reason;
    } cases[] = {
        {"a pipe nobody reads", dir_, "fifo.log", false, "No such device or address"},
        {"a pipe that is read", dir_, "fifo.log", true, "not a regular file"},
        {"a device", "/dev", "null", false, "not a regular file"},
        {"a folder", dir_, "folder.log", false, "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int reader = c.reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        {
            LogToFile log(c.folder, c.name);
            EXPECT_FALSE(log.isOpen());
            EXPECT_EQ(log.offReason(), (c.folder / c.name).string() + ": " + c.reason);
            log.LogString2File("text");
            log.PurgeLogFile();
            EXPECT_FALSE(log.isOpen());
        }
        if (reader >= 0) {
            char byte = 0;
            EXPECT_EQ(::read(reader, &byte, 1), 0); // nothing was written, no writer is left
            ::close(reader);
        }
    }
    // A regular file there later turns it on again.
    fs::remove(fifo);
    LogToFile log(dir_, "fifo.log");
    EXPECT_TRUE(log.isOpen());
    EXPECT_EQ(log.offReason(), "");
}

TEST_F(LogToFileTest, ALinkUnderTheLogsNameIsNeverWrittenThrough) {
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directory(elsewhere);
    std::ofstream(elsewhere / "secret", std::ios::binary) << "secret";
    const fs::path targets[] = {elsewhere / "secret", elsewhere / "missing"};
    for (const auto& target : targets) {
        SCOPED_TRACE(target.string());
        fs::remove(dir_ / "Tesmark.log");
        fs::create_symlink(target, dir_ / "Tesmark.log");
        LogToFile log(dir_);
        log.LogString2File("text");
        log.PurgeLogFile();
        log.LogString2File("text");
        EXPECT_FALSE(log.isOpen());
        EXPECT_TRUE(fs::is_symlink(dir_ / "Tesmark.log"));
    }
    EXPECT_EQ(fileContents(elsewhere / "secret"), "secret");
    EXPECT_FALSE(fs::exists(elsewhere / "missing"));
}

} // namespace
