// The system code files offered on the system code page: patterns, folders, order, labels and
// the restored choice, on real folders (the drive letters point into a temporary folder).
#include "system_versions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace frontend;

class VersionsTest : public QObject {
    Q_OBJECT

    QTemporaryDir root_;
    QString start_; // the start-up folder, with "/"

    QString folder(const QString& relative) {
        QDir(root_.path()).mkpath(relative);
        return root_.filePath(relative) + QLatin1Char('/');
    }
    static void touch(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
    }
    QString label(const QString& dir, const QString& name, const char* version) {
        return dir + name + kVersionLabel + QLatin1String(version);
    }

private slots:
    void initTestCase() {
        qputenv("TESMARK_DRIVE_H", QFile::encodeName(root_.filePath("h")));
        qputenv("TESMARK_DRIVE_P", QFile::encodeName(root_.filePath("p")));
        qputenv("TESMARK_DRIVE_I", QFile::encodeName(root_.filePath("i")));
        start_ = folder("start");
        for (const char* name : {"7710QF20.HEX", "7710QF21.HEX", "7717QF21.HEX", "7710qf22.hex",
                                 "7710QFab.HEX", "7730QF5.HEX", ".7710QF99.HEX", "7710QF21.BAK"})
            touch(start_ + name);
        QDir(start_).mkdir("7710QF50.HEX"); // a folder is no file
        touch(folder("h/7700") + "7710QF21.HEX");
        touch(folder("p/documents/working/7700") + "7730QF30.HEX");
        touch(folder("i/7700") + "7717QF10.HEX");
    }

    // Start-up folder first, then H:, P: and i:, families in turn within each; within one
    // pattern descending labels, so the higher version first; letter case of a name ignored
    // in the match and kept in the label.
    void searchOrderAndLabels() {
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        QStringList entries;
        for (const SearchPattern& pattern : SystemCodePatterns(start_))
            FindSystemVersionsIn(entries, pattern, english);
        const QString h = root_.filePath("h/7700/");
        const QString p = root_.filePath("p/documents/working/7700/");
        const QString i = root_.filePath("i/7700/");
        const QStringList expected{
            label(start_, "7710qf22.hex", "2.2"), label(start_, "7710QFab.HEX", "0.0"),
            label(start_, "7710QF21.HEX", "2.1"), label(start_, "7710QF20.HEX", "2.0"),
            label(start_, "7717QF21.HEX", "2.1"), label(start_, "7730QF5.HEX", "0.5"),
            label(h, "7710QF21.HEX", "2.1"),      label(p, "7730QF30.HEX", "3.0"),
            label(i, "7717QF10.HEX", "1.0")};
        QCOMPARE(entries, expected);
    }

    // The link server's folder comes right after the start-up folder, and not at all when it
    // is the start-up folder under another spelling.
    void serverFolderAfterTheStartupFolder() {
        const QString server = folder("server");
        touch(server + "7717QF31.HEX");
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const VersionList list = FindSystemVersions(start_, server, {}, english);
        QCOMPARE(list.entries.size(), 10);
        QCOMPARE(list.entries[6], label(server, "7717QF31.HEX", "3.1"));
        QCOMPARE(FindSystemVersions(start_, start_ + "./", {}, english).entries.size(), 9);
    }

    void versionInTheLocale() {
        QCOMPARE(VersionLabel("/x/", "7710QF21.HEX", QLocale(QLocale::German, QLocale::Germany)),
                 QString("/x/7710QF21.HEX - S/W Version 2,1"));
    }

    void unsetDriveLetterAddsNothing() {
        qunsetenv("TESMARK_DRIVE_P");
        const auto patterns = SystemCodePatterns(start_);
        qputenv("TESMARK_DRIVE_P", QFile::encodeName(root_.filePath("p")));
        QCOMPARE(patterns.size(), std::size_t{12});
        QVERIFY(patterns[6].folder.isEmpty());
        QStringList entries;
        FindSystemVersionsIn(entries, patterns[6], QLocale::c());
        QVERIFY(entries.isEmpty());
    }

    // The stored text is tested as a file after its label is cut off, as the load cuts it.
    void restoredChoice_data() {
        QTest::addColumn<QString>("lastUsed");
        QTest::addColumn<QString>("selectedText");
        QTest::addColumn<bool>("added");
        const QString listed = label(root_.filePath("h/7700/"), "7710QF21.HEX", "2.1");
        const QString first = label(start_, "7710qf22.hex", "2.2");
        const QString other = root_.filePath("other.hex");
        touch(other);
        QTest::newRow("labelled entry, its file exists") << listed << listed << false;
        QTest::newRow("plain path of a file not listed") << other << other << true;
        QTest::newRow("file gone") << root_.filePath("gone.hex") << first << false;
        QTest::newRow("nothing stored") << QString() << first << false;
    }
    void restoredChoice() {
        QFETCH(QString, lastUsed);
        QFETCH(QString, selectedText);
        QFETCH(bool, added);
        const VersionList list = FindSystemVersions(
            start_, {}, lastUsed, QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(list.entries.size(), added ? 10 : 9);
        QVERIFY(list.selected >= 0);
        QCOMPARE(list.entries[list.selected], selectedText);
        QCOMPARE(list.selected == 0, added || selectedText == list.entries.first());
    }

    void nothingFoundNothingSelected() {
        QTemporaryDir empty;
        qunsetenv("TESMARK_DRIVE_H");
        qunsetenv("TESMARK_DRIVE_P");
        qunsetenv("TESMARK_DRIVE_I");
        const VersionList list = FindSystemVersions(empty.path(), {}, QString());
        initTestCase();
        QVERIFY(list.entries.isEmpty());
        QCOMPARE(list.selected, -1);
        QCOMPARE(SystemCodeFileName(QString()), QString());
    }

    void fileNameAndChosenEntry() {
        QCOMPARE(SystemCodeFileName("/a/7710QF21.HEX - S/W Version 2.1"),
                 QString("/a/7710QF21.HEX"));
        QCOMPARE(SystemCodeFileName("/a/plain.hex"), QString("/a/plain.hex"));
        QStringList entries{"/a/7710QF21.HEX - S/W Version 2.1", "/b/x.hex"};
        QCOMPARE(ChooseEntry(entries, "/a/7710QF21.HEX"), 0);
        QCOMPARE(ChooseEntry(entries, "/b/x.hex"), 1);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(ChooseEntry(entries, "/c/y.hex"), 0);
        QCOMPARE(entries,
                 QStringList({"/c/y.hex", "/a/7710QF21.HEX - S/W Version 2.1", "/b/x.hex"}));
    }
};

QTEST_GUILESS_MAIN(VersionsTest)
#include "versions_test.moc"
