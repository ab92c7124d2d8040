#include "regular_file.h"
#include "temp_folder.h"
#include "text_file.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using vortan::TextFile;

namespace {

class TextFileTest : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }

    std::vector<std::string> allLines(const std::string& name) {
        TextFile f;
        EXPECT_TRUE(f.OpenFile(name));
        std::vector<std::string> lines;
        while (!f.EndOfFile())
            lines.push_back(f.GetLine());
        return lines;
    }

    TempFolder tmp_;
    const fs::path& dir_ = tmp_.path();
};

TEST_F(TextFileTest, GetLineMovesTheWindowThroughALongFile) {
    // 250 lines of 9 characters and LF: 2500 bytes.
    std::string text;
    for (int i = 0; i < 250; ++i) {
        const std::string n = std::to_string(i);
        text += std::string(9 - n.size(), 'x') + n + "\n";
    }
    ASSERT_EQ(text.size(), 2500u);
    TextFile f;
    ASSERT_TRUE(f.OpenFile(write("long.txt", text)));
    EXPECT_EQ(f.fileLength(), 2500);
    std::set<std::int64_t> windows{f.bufferStart()};
    int count = 0;
    while (!f.EndOfFile()) {
        const std::string n = std::to_string(count);
        ASSERT_EQ(f.GetLine(), std::string(9 - n.size(), 'x') + n);
        windows.insert(f.bufferStart());
        EXPECT_LE(f.bufferLength(), 1000);
        ++count;
    }
    EXPECT_EQ(count, 250);
    EXPECT_EQ(windows, (std::set<std::int64_t>{0, 1000, 2000}));
    EXPECT_EQ(f.bufferLength(), 500);
    EXPECT_EQ(f.GetLine(), ""); // at the end of the file

    f.Reset();
    EXPECT_EQ(f.position(), 0);
    EXPECT_EQ(f.bufferStart(), 0);
    EXPECT_EQ(f.GetLine(), "xxxxxxxx0");
}

// Lines longer than the window, and line ends that fall on its border: each line comes whole,
// and the line end bytes after it are skipped in the next window too.
TEST_F(TextFileTest, GetLineTakesLinesLongerThanTheWindowWhole) {
    const std::string a(999, 'a'); // its CR is the window's last byte, its LF the next one's first
    const std::string b(2500, 'b');
    const std::string c(1001, 'c');
    const std::string text = a + "\r\n" + b + "\r" + c + "\n\n\r\n" + "d";
    TextFile f;
    ASSERT_TRUE(f.OpenFile(write("wide.txt", text)));
    EXPECT_EQ(f.GetLine(), a);
    EXPECT_EQ(f.position(), 1001);
    EXPECT_EQ(f.GetLine(), b);
    EXPECT_EQ(f.GetLine(), c);
    EXPECT_EQ(f.GetLine(), "d");
    EXPECT_TRUE(f.EndOfFile());
    EXPECT_EQ(f.GetLine(), "");
}

TEST_F(TextFileTest, SearchFindsTextAcrossTheWindowBorderAndContinues) {
    std::string text(2500, '.');
    text.replace(995, 10, "ABCDEFGHIJ"); // straddles offset 1000
    text.replace(2400, 10, "ABCDEFGHIJ");
    TextFile f;
    ASSERT_TRUE(f.OpenFile(write("s.bin", text)));
    EXPECT_EQ(f.Search("ABCDEFGHIJ", 0), 996);
    EXPECT_EQ(f.position(), 995);
    EXPECT_EQ(f.Search("ABCDEFGHIJ", -1), 2401); // continues after the previous match
    EXPECT_EQ(f.Search("ABCDEFGHIJ", -1), 0);
    EXPECT_LE(f.position(), f.fileLength());
    EXPECT_EQ(f.Search("ABCDEFGHIJ", 996), 2401);
    EXPECT_EQ(f.Search(".A", 0), 995); // from the start again, after the window moved on
    EXPECT_EQ(f.Search("J.", 2405), 2410);
    EXPECT_EQ(f.Search(std::string(1001, '.'), 0), 0); // longer than the window: no hang
    EXPECT_EQ(f.Search("..", 2499), 0);
    EXPECT_THROW(f.Search("", 0), std::out_of_range);
}

TEST_F(TextFileTest, SearchIsCaseSensitiveAndLeavesTheRecordForGetLine) {
    const std::string name =
        write("code.hex", ":10000000AABB\r\n:00000001ff\r\n:00000001FF\r\n:0400000\r\n");
    TextFile f;
    ASSERT_TRUE(f.OpenFile(name));
    EXPECT_EQ(f.Search(":00000001FF", 0), 29);
    EXPECT_EQ(f.GetLine(), ":00000001FF");
    EXPECT_EQ(f.GetLine(), ":0400000");
    EXPECT_TRUE(f.EndOfFile());

    ASSERT_TRUE(f.OpenFile(write("lower.hex", ":10000000AABB\n:00000001ff\n")));
    EXPECT_EQ(f.Search(":00000001FF", 0), 0);
}

TEST_F(TextFileTest, LineEndsAndEmptyLines) {
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"A\r\nBB\r\nC\r\n", {"A", "BB", "C"}},
        {"A\nBB\nC\n", {"A", "BB", "C"}},
        {"A\rBB\rC", {"A", "BB", "C"}}, // last line without a line end
        {"A\n\n\r\nB\n", {"A", "B"}},   // empty lines after a line are skipped
        {"\nA\n", {"", "A"}},           // an empty first line is returned
        {"\r\n\r\nA", {"", "A"}},
        {"\xE9t\xE9\n", {"\xE9t\xE9"}}, // bytes as they are
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(allLines(write("lines.txt", c.bytes)), c.lines);
    }
}

TEST_F(TextFileTest, FileExistsMatchesNamesIgnoringCaseOnly) {
    write("Code21.HEX", "x");
    write(".hidden", "x");
    fs::create_directory(dir_ / "Folder");
    const std::string d = dir_.string() + "/";
    const struct {
        std::string name;
        bool exists;
    } cases[] = {
        {d + "Code21.HEX", true},
        {d + "code21.hex", true},
        {d + "CODE21.hex", true},
        {d + "Code21.HE", false},
        {d + "Folder", false},
        {d + "folder", false},
        {d + "*.HEX", false},
        {d + "Code2?.HEX", false},
        {d + ".hidden", true}, // named on purpose: "." hides it from folder listings only
        {d + "missing", false},
        {d + "nofolder/Code21.HEX", false},
        {d, false},
    };
    TextFile f;
    for (const auto& c : cases)
        EXPECT_EQ(f.FileExists(c.name), c.exists) << c.name;

    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    EXPECT_TRUE(f.FileExists("code21.hex"));
    EXPECT_TRUE(f.OpenFile("CODE21.HEX"));
    fs::current_path(before);
}

// Only a regular file is opened, and without waiting: a pipe would hold the opener until a
// writer came, a device could be read forever. Each refusal says why.
TEST_F(TextFileTest, OnlyARegularFileIsOpenedAndARefusalSaysWhy) {
    const fs::path fifo = dir_ / "fifo.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder.txt");
    fs::create_symlink("/dev/zero", dir_ / "zero.txt");
    write(".dot.txt", "dot\n");
    const struct {
        std::string name;
        std::error_code error; // empty: opened
    } cases[] = {
        {fifo.string(), vortan::NotRegularFileError()},
        {(dir_ / "FOLDER.TXT").string(), vortan::NotRegularFileError()},
        {"/dev/zero", vortan::NotRegularFileError()},
        {(dir_ / "zero.txt").string(), vortan::NotRegularFileError()},
        {(dir_ / "missing.txt").string(),
         std::make_error_code(std::errc::no_such_file_or_directory)},
        {(dir_ / ".DOT.txt").string(), {}},
    };
    TextFile f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.OpenFile(c.name), !c.error);
        EXPECT_EQ(f.openError(), c.error);
        EXPECT_EQ(f.isOpen(), !c.error);
        EXPECT_EQ(f.FileExists(c.name), !c.error);
    }
    EXPECT_EQ(vortan::NotRegularFileError().message(), "not a regular file");
    ASSERT_TRUE(f.OpenFile((dir_ / ".dot.txt").string()));
    EXPECT_EQ(f.GetLine(), "dot");
}

TEST_F(TextFileTest, OpenFileUsesTheRealNameAndFailureLeavesNothingOpen) {
    write("a.txt", "lower\n");
    write("A.TXT", "upper\n");
    write("Other.Txt", "other\n");
    const std::string d = dir_.string() + "/";
    TextFile f;
    ASSERT_TRUE(f.OpenFile(d + "A.TXT"));
    EXPECT_EQ(f.GetLine(), "upper"); // the exact spelling wins
    ASSERT_TRUE(f.OpenFile(d + "OTHER.TXT"));
    EXPECT_EQ(f.GetLine(), "other");
    EXPECT_EQ(f.fileName(), d + "OTHER.TXT");

    EXPECT_FALSE(f.OpenFile(d + "missing.txt"));
    EXPECT_FALSE(f.isOpen());
    EXPECT_TRUE(f.EndOfFile());
    EXPECT_EQ(f.GetLine(), "");
    EXPECT_EQ(f.Search("x", 0), 0);
    EXPECT_FALSE(f.OpenFile(d + "Folder"));
}

} // namespace
