/*
 * Exercises creating and atomically replacing files, against a name that is free, taken by a file,
 * or taken by a link. The table-driven tests rebuild the folder with prepare() for each case, make
 * one call, then check the name itself, the link targets and, for atomic writes, the folder
 * listing. The other tests provoke failures and check the error and what is left on disk.
 */
#include "file_create.h"
#include "temp_folder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace fs = std::filesystem;
using namespace std::string_literals;
using vortan::CreateForWriting;
using vortan::WriteAll;
using vortan::WriteFileAtomically;

namespace {

// What stands under the name a file is to be written to.
enum class Existing { Nothing, File, LinkToFile, DanglingLink };

struct Case {
    Existing existing;
    const char* what;
};

const Case kCases[] = {
    {Existing::Nothing, "nothing"},
    {Existing::File, "a file"},
    {Existing::LinkToFile, "a link to a file"},
    {Existing::DanglingLink, "a link to a missing file"},
};

class FileCreateTest : public ::testing::Test {
protected:
    // A fresh folder with `existing` under the name written to; the target of a link lives
    // in a folder of its own.
    void prepare(Existing existing) {
        // Wipes the previous case, the folder itself included; create_directories then brings back
        // dir_ as the parent of elsewhere_.
        fs::remove_all(dir_);
        fs::create_directories(elsewhere_);
        switch (existing) {
        case Existing::Nothing:
            break;
        case Existing::File:
            // The temporary stream is destroyed at the end of the statement, so the bytes are on
            // file before the test goes on.
            std::ofstream(target_, std::ios::binary) << "old contents";
            break;
        case Existing::LinkToFile:
            std::ofstream(secret_, std::ios::binary) << "secret";
            fs::create_symlink(secret_, target_);
            break;
        case Existing::DanglingLink:
            fs::create_symlink(elsewhere_ / "planted", target_);
            break;
        }
    }

    // Nothing written through a link: the file it points at is as it was, or still missing.
    void expectLinkTargetsUntouched() const {
        // Only the LinkToFile case creates secret_; in the others there is nothing to compare.
        if (fs::exists(secret_)) {
            EXPECT_EQ(fileContents(secret_), "secret");
        }
        EXPECT_FALSE(fs::exists(elsewhere_ / "planted"));
    }

    // Lists the top level only, so files inside elsewhere_ don't show; a set because
    // directory_iterator gives no fixed order.
    std::set<std::string> names() const {
        std::set<std::string> result;
        for (const auto& entry : fs::directory_iterator(dir_))
            result.insert(entry.path().filename().string());
        return result;
    }

    // Must stay first: members are initialized in order of declaration, and the paths below are
    // built from tmp_ through dir_.
    TempFolder tmp_;
    const fs::path& dir_ = tmp_.path();
    const fs::path elsewhere_ = dir_ / "elsewhere";
    const fs::path target_ = dir_ / "out.txt";
    const fs::path secret_ = elsewhere_ / "secret.txt";
};

TEST_F(FileCreateTest, CreatesOrEmptiesAFileButNeverFollowsALink) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        prepare(c.existing);
        // Starts as a failure, so the check for no error below passes only if a successful call
        // clears it.
        std::error_code error = std::make_error_code(std::errc::io_error);
        vortan::UniqueFd fd = CreateForWriting(target_, error);
        const bool link =
            c.existing == Existing::LinkToFile || c.existing == Existing::DanglingLink;
        if (link) {
            EXPECT_FALSE(fd);
            EXPECT_EQ(error.value(), ELOOP);
            EXPECT_TRUE(fs::is_symlink(target_));
        } else {
            ASSERT_TRUE(fd) << error.message();
            EXPECT_FALSE(error);
            EXPECT_EQ(fileContents(target_), "");
            EXPECT_FALSE(WriteAll(fd.get(), "new\r\n"));
            EXPECT_EQ(fileContents(target_), "new\r\n");
        }
        expectLinkTargetsUntouched();
    }
}

TEST_F(FileCreateTest, AFileThatCannotBeCreatedGivesTheSystemsReason) {
    std::error_code error;
    const vortan::UniqueFd fd = CreateForWriting(dir_ / "missing" / "out.txt", error);
    EXPECT_FALSE(fd);
    EXPECT_EQ(error.value(), ENOENT);
    EXPECT_EQ(error.message(), std::strerror(ENOENT));
}

TEST_F(FileCreateTest, AtomicWriteReplacesWhateverStandsThereAndLeavesNoTemporaryFile) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        prepare(c.existing);
        // The s suffix keeps the bytes after \0; as a plain literal the string would end there.
        const std::string data = "line 1\r\nbinary \0\xFF end"s;
        ASSERT_FALSE(WriteFileAtomically(target_, data));
        // symlink_status looks at the name itself; a link left in place would pass if it were
        // followed.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target_)));
        EXPECT_EQ(fileContents(target_), data);
        expectLinkTargetsUntouched();
        EXPECT_EQ(names(), (std::set<std::string>{"elsewhere", "out.txt"}));
    }
}

TEST_F(FileCreateTest, AFailedAtomicWriteLeavesTheNameAndTheFolderAsTheyWere) {
    fs::create_directories(target_ / "inside"); // a folder that rename cannot replace
    EXPECT_TRUE(WriteFileAtomically(target_, "data"));
    EXPECT_TRUE(fs::is_directory(target_ / "inside"));
    // No "elsewhere" here, since prepare() isn't called; a leftover temporary file would appear as
    // a second name.
    EXPECT_EQ(names(), std::set<std::string>{"out.txt"});

    const std::error_code error = WriteFileAtomically(dir_ / "missing" / "out.txt", "data");
    EXPECT_EQ(error.value(), ENOENT);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

} // namespace
