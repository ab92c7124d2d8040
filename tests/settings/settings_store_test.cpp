// The settings store on disk, in a configuration folder of the test's own: keys with blanks,
// defaults, the file's INI text and the recent-file list.
#include "settings_keys.h"
#include "settings_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <stdlib.h>

namespace {

// The tests share one temporary configuration folder, but each names its store after itself, so
// each works on its own INI file and their order does not matter.
class SettingsStoreTest : public ::testing::Test {
protected:
    // Before any store is opened: Qt keeps the configuration folder it found first.
    static void SetUpTestSuite() {
        config_ = std::make_unique<QTemporaryDir>();
        // Checked before the path is used; a failed assertion here leaves the environment variable
        // as it was.
        ASSERT_TRUE(config_->isValid());
        ::setenv("XDG_CONFIG_HOME", config_->path().toLocal8Bit().constData(), 1);
    }
    // Destroying the QTemporaryDir deletes the folder with the INI files of all tests.
    static void TearDownTestSuite() { config_.reset(); }

    // A store of its own for each test.
    settings::Store store_{QString::fromStdString(
        std::string("Tesmark-") + ::testing::UnitTest::GetInstance()->current_test_info()->name())};

    // Reads the raw file, past the store. EXPECT is used because ASSERT contains a plain return,
    // which a function with a result cannot have.
    QString fileText() const {
        QFile file(store_.fileName());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << store_.fileName().toStdString();
        return QString::fromUtf8(file.readAll());
    }

    // Writes the slots directly, not through AddToRecentFiles, so that a test starts from a known
    // order with slot 1 at the top. A failed ASSERT leaves only this helper, not the test that
    // called it.
    void fillRecent(int count) {
        for (int slot = 1; slot <= count; ++slot)
            ASSERT_TRUE(store_.WriteSetting(settings::kRecentSection,
                                            settings::kRecentKeyPrefix + QString::number(slot),
                                            QString("/p/f%1.qlo").arg(slot)));
    }

    static std::unique_ptr<QTemporaryDir> config_;
};

std::unique_ptr<QTemporaryDir> SettingsStoreTest::config_;

TEST_F(SettingsStoreTest, TheStoreLivesInTheTestsConfigurationFolder) {
    EXPECT_EQ(store_.fileName(), config_->filePath("Vortan/" + store_.application() + ".ini"));
    EXPECT_EQ(settings::Store().application(), "settings_store_test");
    EXPECT_EQ(settings::Store(settings::kWindowApplication).fileName(),
              config_->filePath("Vortan/Tesmark.ini"));
}

TEST_F(SettingsStoreTest, UnwrittenKeysReadAsTheDefault) {
    EXPECT_EQ(store_.ReadSetting("Comms", "Port", "1"), "1");
    EXPECT_EQ(store_.ReadSetting("System Code", "Last Used", ""), "");
    EXPECT_TRUE(store_.RecentFiles().isEmpty());
    EXPECT_FALSE(QFile::exists(store_.fileName())); // reading creates nothing
}

TEST_F(SettingsStoreTest, KeysWithBlanksReadBackExactlyFromAPlainIniFile) {
    struct Case {
        const char* section;
        const char* key;
        QString value;
    };
    // The values hold characters with a meaning in INI text (comma, quotes, semicolon, equals
    // sign, hash) and a letter outside ASCII.
    const Case cases[] = {
        {settings::kCommsSection, settings::kPortKey, "4"},
        {settings::kCommsSection, settings::kBaudRateKey, "56000"},
        {settings::kCommsSection, settings::kAddressKey, "240"},
        {settings::kSystemCodeSection, settings::kLastUsedKey, "7710QF21.HEX - S/W Version 2.1"},
        {settings::kApplicationSection, settings::kPathKey, "/opt/a b, \"c\"; d=e #f"},
        {settings::kRecentSection, "MRUList10", "/home/op/Zürich/@pump.qlo"},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(store_.WriteSetting(c.section, c.key, c.value));
    // Read in a second loop, after all writes, so that a key overwritten by a later one is
    // noticed. The default "unset" is none of the values, so a lost key fails too.
    for (const Case& c : cases)
        EXPECT_EQ(store_.ReadSetting(c.section, c.key, "unset"), c.value) << c.key;
    // Another program reading the same store sees the same values.
    settings::Store other(store_.application());
    // The default differs from the stored 56000, so the answer can only come from the file.
    EXPECT_EQ(other.ReadSetting("Comms", "Baud Rate", "9600"), "56000");

    // Qt writes a blank in a section or key name as %20.
    const QString text = fileText();
    // The line end belongs to each pattern: "Port=4" followed by another digit would not match.
    for (const char* line :
         {"[Comms]\n", "Port=4\n", "Baud%20Rate=56000\n", "Address=240\n", "[System%20Code]\n",
          "Last%20Used=7710QF21.HEX - S/W Version 2.1\n", "[MRU]\n"})
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.toStdString();
}

// The name is found in slot 3 without regard to case, so only slots 1 and 2 move down to close the
// gap, and the list keeps its ten entries. The new spelling replaces the old one.
TEST_F(SettingsStoreTest, ACaseOnlyRenameInSlot3MovesToTheTop) {
    fillRecent(10);
    ASSERT_TRUE(store_.AddToRecentFiles("/P/F3.QLO"));
    QStringList expected{"/P/F3.QLO", "/p/f1.qlo", "/p/f2.qlo"};
    // Slots below the one that was taken out stay where they are.
    for (int slot = 4; slot <= 10; ++slot)
        expected << QString("/p/f%1.qlo").arg(slot);
    EXPECT_EQ(store_.RecentFiles(), expected);
}

TEST_F(SettingsStoreTest, AnEleventhFileDropsTheOldest) {
    fillRecent(10);
    ASSERT_TRUE(store_.AddToRecentFiles("/p/new.qlo"));
    QStringList expected{"/p/new.qlo"};
    // The former slots 1 to 9 are now 2 to 10; what was in slot 10, /p/f10.qlo, is gone.
    for (int slot = 1; slot <= 9; ++slot)
        expected << QString("/p/f%1.qlo").arg(slot);
    EXPECT_EQ(store_.RecentFiles(), expected);
}

TEST_F(SettingsStoreTest, FreeSlotsMoveLikeEntries) {
    // Slots 1 and 3 hold names, slot 2 is free.
    ASSERT_TRUE(store_.WriteSetting("MRU", "MRUList1", "a.qlo"));
    ASSERT_TRUE(store_.WriteSetting("MRU", "MRUList3", "c.qlo"));
    // Matches c.qlo in slot 3, so slots 1 and 2 move down one: a.qlo goes to slot 2 and the free
    // slot to 3.
    ASSERT_TRUE(store_.AddToRecentFiles("C.qlo"));
    EXPECT_EQ(store_.ReadSetting("MRU", "MRUList1", "unset"), "C.qlo");
    EXPECT_EQ(store_.ReadSetting("MRU", "MRUList2", "unset"), "a.qlo");
    EXPECT_EQ(store_.ReadSetting("MRU", "MRUList3", "unset"), ""); // the free slot moved down
    // The list leaves free slots out, although they keep their place in the store.
    EXPECT_EQ(store_.RecentFiles(), (QStringList{"C.qlo", "a.qlo"}));

    ASSERT_TRUE(store_.AddToRecentFiles("b.qlo")); // new: every slot moves down one
    // An empty text instead of "unset" shows that the free slot was written to slot 4, not merely
    // left out.
    EXPECT_EQ(store_.ReadSetting("MRU", "MRUList4", "unset"), "");
    EXPECT_EQ(store_.RecentFiles(), (QStringList{"b.qlo", "C.qlo", "a.qlo"}));
}

} // namespace
