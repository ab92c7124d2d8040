// program-info's totals, read from program files written here.
#include "link_error.h"
#include "program_info.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class ProgramInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tesmark-program-info-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& text) {
        const fs::path path = dir_ / "p.qlo";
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
    const Case cases[] = {
        {"no header", "BYTE 1\n", 0, 0},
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
        ASSERT_TRUE(sizes.has_value());
        EXPECT_EQ(sizes->code, c.code);
        EXPECT_EQ(sizes->ram, c.ram);
    }
}

TEST_F(ProgramInfoTest, TheLineAndTheFailures) {
    EXPECT_EQ(cli::formatProgramSizes({1234, 56}), "Code 1234 bytes, RAM 56 bytes");
    EXPECT_FALSE(cli::readProgramSizes((dir_ / "missing.qlo").string()).has_value());
    EXPECT_FALSE(cli::readProgramSizes(dir_.string()).has_value()); // a folder
    EXPECT_THROW(cli::readProgramSizes(write("SECTION a SIZE 99999999999 CODE\n")),
                 vortan::ServerError);
}

} // namespace
