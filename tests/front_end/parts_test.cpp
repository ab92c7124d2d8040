// The window's pieces without a window: the program information line, the checks of a system
// code file before the question, the button pictures and the keys of the window commands.
#include "command_key.h"
#include "key_commands.h"
#include "program_line.h"
#include "system_code_check.h"
#include "toolbar_pictures.h"

#include <QFile>
#include <QFontMetricsF>
#include <QTemporaryDir>
#include <QtTest>

using namespace frontend;

// Qt Test runs each slot once per row of the _data slot that bears its name, or once if there is
// none. The slots share dir_, whose files stay until the object is destroyed, so a file name used
// again holds what was written last.
class PartsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Puts text into a file of the test's folder and returns its path. Rows use the same name
    // again, so Truncate matters: without it, the end of a longer text could remain behind a
    // shorter one.
    QString write(const QByteArray& text, const QString& name = QStringLiteral("p.qlo")) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        file.write(text);
        // The file is closed when the function returns, so its text is on disk before the caller
        // hands the path on.
        return path;
    }

private slots:
    // The line column holds either the sizes or the bare reason of a refusal; refused says which
    // of the two it is.
    void programInfoLine_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("refused");
        // Code and RAM are added up separately: 1200 counts as code and 64 as RAM, while the 300
        // of the discardable section appear in neither.
        const QByteArray example = "SECTION a SIZE 1200 CODE\n"
                                   "SECTION d SIZE 300 CODE DISCARDABLE\n"
                                   "SECTION r SIZE 64 RAM\n";
        QTest::newRow("discardable left out") << example << "en_US"
                                              << "1,200 bytes (64 bytes RAM)" << false;
        QTest::newRow("grouping of the locale") << example << "de_DE"
                                                << "1.200 bytes (64 bytes RAM)" << false;
        // The same number in both places shows that only the code total is grouped.
        QTest::newRow("RAM never grouped")
            << QByteArray("SECTION a SIZE 2048 CODE\nSECTION r SIZE 2048 RAM\n") << "en_US"
            << "2,048 bytes (2048 bytes RAM)" << false;
        // The first line has no SIZE and so opens no section: the total is the 6 of section b
        // alone, and the 500 is not taken for a size.
        QTest::newRow("header without SIZE adds nothing")
            << QByteArray("SECTION a CODE 500\nSECTION b SIZE 6 CODE\n") << "en_US"
            << "6 bytes (0 bytes RAM)" << false;
        // A header ends the section before it without an ENDSECTION. The two RAM sections add up
        // to 4 + 8 = 12.
        QTest::newRow("header right after a header")
            << QByteArray("SECTION a SIZE 2 CODE\nSECTION b SIZE 4 RAM\nSECTION c SIZE 8 RAM\n")
            << "en_US"
            << "2 bytes (12 bytes RAM)" << false;
        QTest::newRow("no sections") << QByteArray("BYTE 1\n") << "en_US"
                                     << "Invalid QLO file - not a program file" << true;
        QTest::newRow("empty") << QByteArray() << "en_US"
                               << "Invalid QLO file - not a program file" << true;
        QTest::newRow("two sections of one name")
            << QByteArray("SECTION a SIZE 2 CODE\nBYTE 1\nSECTION a SIZE 2 CODE\n") << "en_US"
            << "Invalid QLO file - two sections named a" << true;
        // The header alone would give a valid line of 2 bytes, so the refusal shows that the items
        // are encoded as well, not just the headers read.
        QTest::newRow("an item the load cannot encode")
            << QByteArray("SECTION a SIZE 2 CODE\nBYTE 300\n") << "en_US"
            << "Overflow" << true;
        QTest::newRow("a reference to no section")
            << QByteArray("SECTION a SIZE 2 CODE\nWADDR b\n") << "en_US"
            << "Section not found - b" << true;
        // A LONG takes four bytes and b has two. Section a is in order, yet no total is shown for
        // it: one bad section refuses the whole file.
        QTest::newRow("a file the load refuses gives its reason")
            << QByteArray("SECTION a SIZE 1200 CODE\nSECTION b SIZE 2 CODE\nLONG 1\n") << "en_US"
            << "Section too large - b" << true;
        QTest::newRow("size beyond 32 bits")
            << QByteArray("SECTION a SIZE 99999999999 CODE\n") << "en_US"
            << "Overflow" << true;
    }
    void programInfoLine() {
        QFETCH(QByteArray, text);
        QFETCH(QString, locale);
        QFETCH(QString, line);
        QFETCH(bool, refused);
        // The locale comes in with grouping switched off, yet the rows expect "1,200" and "1.200",
        // so ReadProgramInfo has to set its own number options.
        QLocale withoutGrouping(locale);
        // The operator's number options must not drop the code total's grouping.
        withoutGrouping.setNumberOptions(QLocale::OmitGroupSeparator);
        const ProgramInfo info = ReadProgramInfo(write(text), withoutGrouping);
        // When the file is refused, the line holds the reason and refusal holds the same reason
        // behind the load's prefix. Otherwise refusal must be empty.
        QCOMPARE(info.line, line);
        // A refusal is the status the load itself would end with.
        QCOMPARE(info.refusal, refused ? "Error Loading Program - " + line : QString());
    }

    // The server's own refusals of a system code file, before any write: the whole-file check,
    // then the header's product against the drive type the last poll found (none: not checked).
    void systemCodeRefusal_data() {
        // A driveId of 0 stands for no drive answering, and an empty refusal means that the file
        // may be sent.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("driveId");
        QTest::addColumn<QString>("refusal");
        const QByteArray prime = ";2.1,1.0,3.0 Prime Software V2.1 15 Dec 2026\r\n";
        // The last byte makes the record's sum a multiple of 256: 04 + 00 + 10 + 00 + 01 + 02 + 03
        // + 04 is 1E in hex, and 1E + E2 is 100. The rows with a bad checksum end in E3 instead.
        const QByteArray data = ":0400100001020304E2\r\n"; // 4 bytes at 0x0010
        const QByteArray end = ":00000001FF\r\n";
        const QByteArray good = prime + data + end;
        const int primeDrive = 0x0401;
        const int tyrinDrive = 0x0601;
        const QString invalid = "Error sending system code - Invalid hex file - ";
        const QString wrongType = "Error sending system code - Wrong Drive Type";
        QTest::newRow("good file, its drive type") << good << primeDrive << QString();
        // The same file passes with no drive and is refused for the other drive type, so the type
        // is compared only when one is known.
        QTest::newRow("good file, no drive answering") << good << 0 << QString();
        QTest::newRow("another drive type") << good << tyrinDrive << wrongType;
        // The first line has the versions but no name after them, so there is nothing to compare
        // with the drive.
        QTest::newRow("header naming no product fits any drive")
            << QByteArray(";2.1,1.0,3.0\r\n") + data + end << tyrinDrive << QString();
        QTest::newRow("bad checksum") << prime + ":0400100001020304E3\r\n" + end << primeDrive
                                      << invalid + "line 2: checksum E3, expected E2";
        // The second record's own checksum is right, so the overlap alone is at fault. Address
        // 0x12 is the third byte of the record at 0x10, which put 03 there; the new record gives
        // 09.
        QTest::newRow("a byte given twice with two values")
            << prime + data + ":0100120009E4\r\n" + end << primeDrive
            << invalid + "line 3: 0x00012 holds 03 from line 2";
        // The data is complete and its checksum right, but without the closing record the file
        // could have been cut short, so it is refused.
        QTest::newRow("no end record") << prime + data << primeDrive << invalid + "no end record";
        QTest::newRow("no header line")
            << data + end << primeDrive << invalid + "line 1: not a header line";
        // The file is refused before the drive is looked at, whatever the drive.
        QTest::newRow("bad file for another drive type")
            << prime + ":0400100001020304E3\r\n" + end << tyrinDrive
            << invalid + "line 2: checksum E3, expected E2";
    }
    void systemCodeRefusal() {
        QFETCH(QByteArray, text);
        QFETCH(int, driveId);
        QFETCH(QString, refusal);
        QCOMPARE(SystemCodeRefusal(write(text, QStringLiteral("code.hex")), driveId), refusal);
    }

    // A name no file has here is left to the server (it may look elsewhere, and says what it
    // finds); one that is there but is no file is refused as the server refuses it.
    void systemCodeRefusalOfWhatIsNoFile() {
        // An empty result is no approval of the file; it only means that there is no reason to
        // refuse the request here.
        QCOMPARE(SystemCodeRefusal(dir_.filePath(QStringLiteral("missing.hex")), 0x0401),
                 QString());
        // The test's own folder serves as a path that exists but is no regular file. The message
        // carries the path in place of a line number.
        QCOMPARE(SystemCodeRefusal(dir_.path(), 0x0401),
                 "Error sending system code - Invalid hex file - " + dir_.path() +
                     ": not a regular file");
    }

    // With xkb set, scan codes 10 to 19 are the digit row: 10 to 18 give 1 to 9, and 19 gives 0.
    // Shift+3 arrives as a number sign with code 12, and 12 - 9 is 3. Codes 9 and 20 lie just
    // outside the row and keep their key, which guards both ends of the range. Without xkb the
    // scan code is not used, so code 10 leaves the ampersand as it is.
    void commandKey_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<uint>("scanCode");
        QTest::addColumn<bool>("xkb");
        QTest::addColumn<int>("command");
        QTest::newRow("digit as it is") << int(Qt::Key_3) << 12u << true << int(Qt::Key_3);
        QTest::newRow("letter as it is") << int(Qt::Key_L) << 46u << true << int(Qt::Key_L);
        QTest::newRow("Shift+3 is 3") << int(Qt::Key_NumberSign) << 12u << true << int(Qt::Key_3);
        QTest::newRow("AZERTY 1 key") << int(Qt::Key_Ampersand) << 10u << true << int(Qt::Key_1);
        QTest::newRow("AZERTY 0 key") << int(Qt::Key_Agrave) << 19u << true << int(Qt::Key_0);
        QTest::newRow("AZERTY 9 key") << int(Qt::Key_Ccedilla) << 18u << true << int(Qt::Key_9);
        QTest::newRow("key after the row")
            << int(Qt::Key_Minus) << 20u << true << int(Qt::Key_Minus);
        QTest::newRow("key before the row")
            << int(Qt::Key_Escape) << 9u << true << int(Qt::Key_Escape);
        QTest::newRow("other platform")
            << int(Qt::Key_Ampersand) << 10u << false << int(Qt::Key_Ampersand);
    }
    void commandKey() {
        QFETCH(int, key);
        QFETCH(uint, scanCode);
        QFETCH(bool, xkb);
        QFETCH(int, command);
        QCOMPARE(CommandKey(key, scanCode, xkb), command);
    }

    void programInfoLineOfMissingFileIsEmpty() {
        // The folder is tried as well as the missing file. Here both give nothing at all, whereas
        // the system code check refuses a folder.
        for (const QString& file : {dir_.filePath(QStringLiteral("missing.qlo")), dir_.path()}) {
            const ProgramInfo info = ReadProgramInfo(file);
            QCOMPARE(info.line, QString());
            QCOMPARE(info.refusal, QString());
        }
    }

    // The key table: pages from anywhere, Alt+L on the programs page only, the comms keys on
    // the comms page only, never locked or from the keypad.
    void keyCommands() {
        // The first field is the page, and 2 is the one where the digit keys work. The next checks
        // change one field at a time from this state.
        const KeyState comms{2, false, false};
        // The second field is true here and in the next check, and both keys still give their
        // command; the same field stops the digit keys further down.
        QCOMPARE(AltKeyCommand(Qt::Key_M, {0, true, false})->value, 2);
        QCOMPARE(AltKeyCommand(Qt::Key_L, {0, true, false})->action, KeyAction::LoadProgram);
        QVERIFY(!AltKeyCommand(Qt::Key_L, comms));
        QCOMPARE(AltKeyCommand(Qt::Key_4, comms)->value, 4);
        // The command carries the setting and not the digit: 0 stands for 1200 and 5 for 56000,
        // while 4 is simply 4. Key 6 has no setting and gives no command.
        QCOMPARE(AltKeyCommand(Qt::Key_0, comms)->value, 1200);
        QCOMPARE(AltKeyCommand(Qt::Key_5, comms)->value, 56000);
        QVERIFY(!AltKeyCommand(Qt::Key_6, comms));
        // A digit is refused for each reason by itself: on another page, with the second field
        // set, and with the third set.
        QVERIFY(!AltKeyCommand(Qt::Key_1, {0, false, false}));
        QVERIFY(!AltKeyCommand(Qt::Key_1, {2, true, false}));
        QVERIFY(!AltKeyCommand(Qt::Key_9, {2, false, true}));
    }

    // Each picture shows its text in the face it is given, whole, with the command digit
    // underlined: ink under that digit only, and ink left of the underline exactly when the
    // digit is not the first character.
    void buttonPictures() {
        QFont large;
        // Large enough that its text needs more room than the least picture size, so the growth of
        // the picture is tested too.
        large.setPixelSize(30);
        for (const QFont& face : {QFont(), large}) {
            const QSize size = PictureSize(face);
            // The two constants are a lower limit: a small face still gets a picture of that size,
            // and a large one gets a bigger one.
            QVERIFY(size.width() >= kPictureWidth && size.height() >= kPictureHeight);
            // The width must be strictly greater than that of the text, or the text would touch
            // the edge or be cut.
            QVERIFY(QFontMetricsF(face).horizontalAdvance(QStringLiteral("1200")) < size.width());
        }
        QVERIFY(PictureSize(large).width() > kPictureWidth);
        // At ratio 2 the image has twice the pixels each way. The underline's rectangle is used
        // below as image pixels without scaling, so it has to be given in those.
        for (const qreal ratio : {1.0, 2.0}) {
            for (const ButtonText& text : kButtonTexts) {
                const ButtonPicture picture = DrawButtonPicture(text, Qt::black, large, ratio);
                const QImage& image = picture.image;
                QCOMPARE(image.size(), PictureSize(large) * ratio);
                QVERIFY(image.rect().contains(picture.underline));
                const int y = picture.underline.top();
                // QRect::right() is the last column itself, so this loop leaves out one column at
                // either end of the underline. Those between must be more than half opaque, which
                // finds a gap anywhere along the line.
                for (int x = picture.underline.left() + 1; x < picture.underline.right(); ++x)
                    QVERIFY2(qAlpha(image.pixel(x, y)) > 128, qPrintable(text.text));
                // Looks for ink in the rows above the underline and to the left of it, stopping
                // one column short so that the edge of the digit itself does not count. With the
                // first character underlined nothing may be found there; with a later one the
                // characters before it must show.
                bool inkLeft = false;
                for (int x = 0; x < picture.underline.left() - 1; ++x)
                    for (int row = 0; row < y; ++row)
                        inkLeft = inkLeft || qAlpha(image.pixel(x, row)) > 128;
                QCOMPARE(inkLeft, text.underlined > 0);
                // The corner lies outside the text, so any opacity there would come from a filled
                // background.
                QVERIFY2(qAlpha(image.pixel(0, 0)) == 0, "the background is transparent");
            }
        }
    }
};

// Makes the main function with the application object that the fonts and pictures need. The moc
// file has to be included below it because the Q_OBJECT class is defined in this source and not in
// a header.
QTEST_MAIN(PartsTest)
#include "parts_test.moc"
