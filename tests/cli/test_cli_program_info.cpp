// program-info's totals, read from program files written here.
#include "link_error.h"
#include "program_info.h"
#include "refused_programs.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Runs small program texts through cli::readProgramSizes and cli::runProgramInfo and checks the
// totals and refusals they give. SetUp makes a fresh temporary folder for each test, write() puts
// a case's text into the one file p.qlo there, and the function under test gets its path. The
// cases of a test share that file, so each is written and read before the next. The tests look in
// turn at the two numbers, at exit code and output streams, and at the line's format and the ways
// of failing.
class ProgramInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal: mkdtemp overwrites the six X's in place, and
        // the result is the folder's name.
        char pattern[] = "/tmp/tesmark-program-info-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // Also runs when SetUp failed; dir_ is then empty and remove_all finds nothing to remove.
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& text) {
        const fs::path path = dir_ / "p.qlo";
        // Truncating drops what a longer earlier case left behind. The unnamed stream closes at
        // the end of this statement, so the text is on disk before the path is returned.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path.string();
    }

    fs::path dir_;
};

TEST_F(ProgramInfoTest, TotalsFollowWhatTheLoadAllocates) {
    struct Case {
        const char* what;
        std::string text;
        std::int64_t code;
        std::int64_t ram;
    };
    // The numbers are code bytes, then RAM bytes. In the first row 7 becomes 8 and 3 becomes 4; in
    // the RAMCODE row the CODE inside the name wins over the kind word RAM, so its 6 bytes count
    // as code.
    const Case cases[] = {
        {"sizes rounded up to even", "SECTION a SIZE 7 CODE\nSECTION b SIZE 3 RAM\n", 8, 4},
        {"no kind word is code", "SECTION a SIZE 10\n", 10, 0},
        {"EEPROM counts in neither", "SECTION e SIZE 10 EEPROM\nSECTION a SIZE 2 CODE\n", 2, 0},
        {"CODE is tested first, name included", "SECTION RAMCODE SIZE 6 RAM\n", 6, 0},
        {"discardable left out",
         "SECTION a SIZE 1200 CODE\nSECTION d SIZE 300 CODE DISCARDABLE\n"
         "SECTION r SIZE 64 RAM DISCARDABLE\nSECTION s SIZE 64 RAM\n",
         1200, 64},
        {"a discardable START section is allocated", "SECTION a SIZE 4 CODE START DISCARDABLE\n", 4,
         0},
        {"SECTION without SIZE is no header", "SECTION a CODE\nSECTION b SIZE 2 CODE\n", 2, 0},
        {"header text from SECTION on, CR LF lines",
         "TEXT \"x\" SECTION t SIZE 2 RAM\r\n\r\nSECTION u SIZE 4 CODE\r\n", 4, 2},
        {"second SECTION on a line not read", "SECTION a SIZE 2 CODE SECTION b SIZE 8 RAM\n", 2, 0},
        {"last line without line end", "SECTION a SIZE 2 CODE\nSECTION b SIZE 6 RAM", 2, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto sizes = cli::readProgramSizes(write(c.text));
        // Must stop here on failure, since the lines below dereference the optional; the remaining
        // cases are then not run.
        ASSERT_TRUE(sizes.has_value());
        EXPECT_EQ(sizes->code, c.code);
        EXPECT_EQ(sizes->ram, c.ram);
    }
}

// The checks of the load that need no drive, with the load's own text: what program-info
// shows is never the sizes of a file the load refuses.
TEST_F(ProgramInfoTest, FilesTheLoadRefusesAreRefusedWithItsText) {
    struct Case {
        const char* what;
        std::string text;
        std::string said; // stdout when it starts with "Code", else what follows the file name
    };
    // The first row puts a LONG (4) and a WORD (2) into 4 bytes, 6 in all. A body without
    // ENDSECTION goes on filling its section past the next header: with SIZE 8, two WORDs still
    // fit, and the total is 8 + 2 = 10.
    const Case cases[] = {
        {"body 2 bytes beyond its size", "SECTION main SIZE 4 CODE\nLONG 1\nWORD 2\nENDSECTION\n",
         "Section too large - main"},
        {"2 KB of TEXT in 10 bytes",
         "SECTION text SIZE 10 CODE\nTEXT \"" + std::string(2048, 'x') + "\"\nENDSECTION\n",
         "Section too large - text"},
        {"names at the width they are sent with, unresolved",
         "SECTION ids SIZE 4 CODE\nVARID system.Anything\nFUNCID Anything\nENDSECTION\n",
         "Section too large - ids"},
        {"a START section checked too",
         "SECTION boot SIZE 2 CODE START DISCARDABLE\nLONG 1\nENDSECTION\n",
         "Section too large - boot"},
        {"running on into the next section, beyond its size",
         "SECTION a SIZE 4 CODE\nLONG 1\nSECTION b SIZE 4 CODE\nLONG 2\nENDSECTION\n",
         "Section too large - a"},
        {"a size below 0", "SECTION a SIZE 4 CODE\nSECTION b SIZE -131072 CODE\n",
         "Invalid QLO file"},
        {"names fit exactly", "SECTION ids SIZE 6 CODE\nVARID system.X\nFUNCID Y\nENDSECTION\n",
         "Code 6 bytes, RAM 0 bytes"},
        {"running on into the next section, within its size",
         "SECTION a SIZE 8 CODE\nWORD 1\nSECTION b SIZE 2 CODE\nWORD 2\nENDSECTION\n",
         "Code 10 bytes, RAM 0 bytes"},
        {"an odd size holds the even bytes allocated for it", "SECTION a SIZE 7\nLONG 1\nLONG 2\n",
         "Code 8 bytes, RAM 0 bytes"},
        // What the allocation and the drive's names decide is taken as the load would find it.
        {"references and names the drive decides",
         "SECTION a SIZE 16 CODE\nADDR END RAM\nADDR b + 2\nWADDR B\nVARID system.Any\n"
         "FUNCID Any\nENDSECTION\nSECTION b SIZE 2 RAM\n",
         "Code 16 bytes, RAM 2 bytes"},
        {"names that share their start are distinct",
         "SECTION a SIZE 2 CODE\nSECTION ab SIZE 2 CODE\nSECTION a_ SIZE 2 CODE\n",
         "Code 6 bytes, RAM 0 bytes"},
        {"sections the load does not send",
         "SECTION r SIZE 2 RAM\nLONG 1\nENDSECTION\nSECTION d SIZE 2 DISCARDABLE\nLONG 1\n",
         "Code 0 bytes, RAM 2 bytes"},
    };
    // Copied into a vector so that both tables go through one loop. A reason added below must not
    // start with "Code", or the loop would expect success.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // The table the load is tested on against drive-sim (tests/link_server).
    for (const testprograms::RefusedProgram& r : testprograms::RefusedPrograms())
        all.push_back({r.what, r.text, r.reason});
    for (const Case& c : all) {
        SCOPED_TRACE(c.what);
        const std::string file = write(c.text);
        // The command runs inside the test process, so its streams are captured here. GoogleTest
        // allows one capture per stream at a time, so both are ended in each round, before the
        // checks.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int exit = cli::runProgramInfo(file);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.said.starts_with("Code")) {
            EXPECT_EQ(exit, 0);
            EXPECT_EQ(out, c.said + "\n");
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(exit, 1);
            EXPECT_EQ(out, "");
            EXPECT_EQ(err, "tesmark-cli: " + file + ": " + c.said + "\n");
        }
    }
}

TEST_F(ProgramInfoTest, TheLineAndTheFailures) {
    EXPECT_EQ(cli::formatProgramSizes({1234, 56}), "Code 1234 bytes, RAM 56 bytes");
    // An unreadable path gives an empty optional, while a size too large to accept (99999999999
    // needs more than 32 bits) throws, so a caller has to handle both.
    EXPECT_FALSE(cli::readProgramSizes((dir_ / "missing.qlo").string()).has_value());
    EXPECT_FALSE(cli::readProgramSizes(dir_.string()).has_value()); // a folder
    EXPECT_THROW(cli::readProgramSizes(write("SECTION a SIZE 99999999999 CODE\n")),
                 vortan::ServerError);
}

} // namespace
