// Apply and Cancel, typed into the real fields and pressed on the real buttons.
#include "RomFixture.h"
#include "WindowFixture.h"
#include "Platform.h"
#include "ShellGui.h"
#include <QTemporaryDir>
#include <unistd.h>

// Runs the window against a ROM file in a temporary folder, then compares the file's bytes, the
// boxes shown and whether a quit was requested. init() puts a fresh ROM on disk before each test
// and data row. A typical test calls Start(), which answers the file chooser, edits with Type(),
// queues an answer for the coming box and presses a button. The boxes seen pile up in
// Answers.Seen, so the chooser is entry 0 and Apply's own box entry 1. The member original is
// shared by the tests, both as the content written to disk and as the yardstick for the result.
static const QString NameErrorEN = "Port server name.";
static const QString NameErrorJP = QString::fromUtf8("サーバ名が異常です。");
static const QString PortErrorEN = "Port number error.";
static const QString PortErrorJP = QString::fromUtf8("ポート番号が異常です。");

class TestApply : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString rom;
    // The ROM as init() writes it. Its 176-byte block starts at byte 1000, with the name at 1000 +
    // 16 (128 bytes) and the port at 1000 + 144 (4 bytes, lowest first). A test that puts another
    // ROM here must put the usual one back, since later tests count on it.
    QByteArray original;

    // Start-up with the language in force and the ROM chosen.
    bool Start(Windows &w, int language)
    {
        // The setting has to be on disk before WaitForStartup(), and the answer below queued
        // before it too, because the file chooser opens during start-up.
        WriteIniText(language ? "[system]\nisJP=1\n" : "[system]\nisJP=0\n");
        w.Answers.Then(DialogAnswerer::ChooseFile(rom));
        // Exactly one box means the chooser alone: an error box at start-up makes this false, and
        // the caller's QVERIFY then stops the test.
        return w.WaitForStartup() && w.WaitForDialogs() && w.Answers.Seen.size() == 1;
    }
    // Replaces the field's content by key events, so the edit passes through the widget as a
    // user's would, not through setText().
    static void Type(Windows &w, const char *field, const QString &text)
    {
        auto *edit = w.Get<QLineEdit>(field);
        edit->selectAll();
        // The field already holds what was read from the ROM. For an empty text this key is the
        // whole edit, as keyClicks() then sends nothing.
        QTest::keyClick(edit, Qt::Key_Delete);
        bool ascii = true;
        for (QChar c : text)
            ascii = ascii && c.unicode() < 128;
        // keyClicks() goes by 8-bit characters and their key codes, so a character such as U+3042
        // has to take the other branch.
        if (ascii) {
            QTest::keyClicks(edit, text);
        } else {
            // As an input method would deliver it: one key event with the text.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
            QApplication::sendEvent(edit, &press);
        }
        // Proves that the field took the whole text. Were 127 letters cut to 126 here, the refusal
        // under test would never arise. A mismatch is recorded as a failure but returns from this
        // helper only, not from the calling test.
        QCOMPARE(edit->text(), text);
    }
    static void Press(Windows &w, const char *button) { QTest::mouseClick(w.Get<QPushButton>(button), Qt::LeftButton); }

private slots:
    void initTestCase()
    {
        InstallFontSubstitutes();
        QVERIFY(dir.isValid());
        rom = dir.filePath("game.nds");
        // A long old name, so that a shorter new one must clear its tail.
        original = MakeRom("old-server-with-a-long-name.example.org", 5000, 3, 1000, 600);
    }
    void init()
    {
        // Runs before each data row as well, so a row that wrote, cut or removed the ROM leaves
        // nothing behind for the next.
        ResetProgramState();
        QVERIFY(WriteFile(rom, original));
    }
    void cleanupTestCase() { ResetProgramState(); }

    void refusedInput_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // One byte over the limit; applyWritesExactlyTheThreeFields covers the other side with
        // 126.
        const QString n127(127, 'a');
        // The original program's text, then the rule broken.
        const QString portRule = PortErrorEN + " (not a whole number from 1 to 2147483647)";
        QTest::newRow("127-byte name") << 0 << n127 << "5000"
                                       << "warning" << NameErrorEN + " (127 bytes; it must be under 127)";
        QTest::newRow("127-byte name, JP")
            << 1 << n127 << "5000"
            << "warning" << NameErrorJP + QString::fromUtf8(" (127バイト。127バイト未満にしてください)");
        // 43 characters of three bytes each in the 8-bit encoding: 129 bytes.
        // (Where the system's 8-bit set has no such character, that is the rule.)
        QByteArray threeBytes;
        // The limit counts encoded bytes, not characters: 43 characters would pass, 129 bytes do
        // not. The expected reason is picked by trying the conversion as the row is built, so the
        // row holds in either kind of locale.
        QTest::newRow("multi-byte name over 126 bytes")
            << 0 << QString(43, QChar(0x3042)) << "5000"
            << "warning"
            << NameErrorEN + (ToSystem8Bit(QString(43, QChar(0x3042)), threeBytes)
                                  ? " (129 bytes; it must be under 127)"
                                  : " (a character the system's character set cannot hold)");
        QTest::newRow("empty name") << 0 << ""
                                    << "5000"
                                    << "warning" << NameErrorEN + " (empty)";
        QTest::newRow("empty name, JP") << 1 << ""
                                        << "5000"
                                        << "warning" << NameErrorJP + QString::fromUtf8(" (空です)");
        QTest::newRow("empty port") << 0 << "host"
                                    << ""
                                    << "warning" << portRule;
        QTest::newRow("letters") << 0 << "host"
                                 << "port"
                                 << "warning" << portRule;
        QTest::newRow("letters, JP") << 1 << "host"
                                     << "port"
                                     << "warning"
                                     << PortErrorJP + QString::fromUtf8(" (1〜2147483647の整数ではありません)");
        QTest::newRow("0") << 0 << "host"
                           << "0"
                           << "warning" << portRule;
        // Fits an unsigned 32-bit number but exceeds 2147483647, so the upper limit is the signed
        // one.
        QTest::newRow("4000000000") << 0 << "host"
                                    << "4000000000"
                                    << "warning" << portRule;
        // A negative number gives a box of another kind than the other bad ports. Just the number
        // is looked for in its text, not the full wording.
        QTest::newRow("-5") << 0 << "host"
                            << "-5"
                            << "error"
                            << "-5";
    }
    void refusedInput()
    {
        QFETCH(int, language);
        QFETCH(QString, name);
        QFETCH(QString, port);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        Windows w;
        QVERIFY(Start(w, language));
        Type(w, "ServerNameEdt", name);
        Type(w, "ServerPortEdt", port);
        w.Answers.Then(DialogAnswerer::Ok());
        Press(w, "ApplyBtn");
        QVERIFY(w.WaitForDialogs());
        // Entry 0 is the chooser answered in Start(); the refusal must add one box and no more.
        QCOMPARE(w.Answers.Seen.size(), 2);
        QCOMPARE(w.Answers.Seen[1].Kind, kind);
        if (kind == "warning")
            QCOMPARE(w.Answers.Seen[1].Text, message);
        else
            QVERIFY2(w.Answers.Seen[1].Text.contains(message), qPrintable(w.Answers.Seen[1].Text));
        // A refusal must leave all three as they were: the file, the running program and the open
        // window.
        QCOMPARE(ReadFile(rom), original);
        QVERIFY(!QuitRequested());
        QVERIFY(w.MainWindow->isVisible());
        // The keyboard goes to the field the message is about, its text selected.
        auto *field = w.Get<QLineEdit>(
            message.startsWith(NameErrorEN) || message.startsWith(NameErrorJP) ? "ServerNameEdt" : "ServerPortEdt");
        // Focus may return to the field some time after the box has closed, so this polls instead
        // of comparing once.
        QTRY_COMPARE(QApplication::focusWidget(), field);
        QCOMPARE(field->selectedText(), field->text());

        // The user mends the fields and applies again.
        Type(w, "ServerNameEdt", "mended");
        Type(w, "ServerPortEdt", "7");
        w.Answers.Then(DialogAnswerer::Ok());
        Press(w, "ApplyBtn");
        QVERIFY(w.WaitForDialogs());
        // The name starts 16 bytes into the block. Seven bytes take in the six letters and the
        // zero after them; without that zero the old name's seventh letter would still follow.
        QCOMPARE(ReadFile(rom).mid(1000 + 16, 7), QByteArray("mended\0", 7));
        QVERIFY(QuitRequested());
    }

    void applyWritesExactlyTheThreeFields_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("confirmation");
        // One kind of line break, as in every other box.
        QTest::newRow("English") << 0 << "The change was preserved.\n";
        QTest::newRow("Japanese") << 1 << QString::fromUtf8("変更を保存しました。\n");
    }
    void applyWritesExactlyTheThreeFields()
    {
        QFETCH(int, language);
        QFETCH(QString, confirmation);
        Windows w;
        QVERIFY(Start(w, language));
        // 126 bytes is the longest name taken; no check against 65535.
        const QString name = QString(120, 'b') + " x.org";
        Type(w, "ServerNameEdt", name);
        // 65536 is 00 00 01 00 in the file, so a port cut to 16 bits would be stored as 0 and fail
        // the comparison below.
        Type(w, "ServerPortEdt", "65536");
        // The list counts from 0 and the file from 1: index 0 must be stored as latency 1, in
        // place of the 3 in the original.
        w.Get<QComboBox>("LatencyLst")->setCurrentIndex(0);
        w.Answers.Then(DialogAnswerer::Ok());
        Press(w, "ApplyBtn");
        QVERIFY(w.WaitForDialogs());
        QCOMPARE(w.Answers.Seen.size(), 2);
        QCOMPARE(w.Answers.Seen[1].Kind, "message");
        QCOMPARE(w.Answers.Seen[1].Text, confirmation + QDir::toNativeSeparators(rom));
        QVERIFY(QuitRequested());
        QByteArray expected = original;
        // Swaps the block alone and compares the whole file, so a stray byte changed before or
        // after the 176 fails too.
        expected.replace(1000, 176, MakeBlock(name.toLatin1(), 65536, 1));
        QCOMPARE(ReadFile(rom), expected);
    }

    // Apply with the fields as read writes nothing, and the box says so,
    // its lines broken as the others' are.
    void nothingToWriteIsSaid_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("said");
        QTest::newRow("English") << 0 << "Nothing needed writing: the file already holds this setting.\n";
        QTest::newRow("Japanese") << 1
                                  << QString::fromUtf8(
                                         "ファイルはすでにこの設定です。書き込む必要はありませんでした。\n");
    }
    // The unchanged bytes alone could not tell a skipped write from a rewrite of the same content;
    // the box's text makes the difference. The program still quits as after a real write.
    void nothingToWriteIsSaid()
    {
        QFETCH(int, language);
        QFETCH(QString, said);
        Windows w;
        QVERIFY(Start(w, language));
        w.Answers.Then(DialogAnswerer::Ok());
        Press(w, "ApplyBtn");
        QVERIFY(w.WaitForDialogs());
        QCOMPARE(w.Answers.Seen.size(), 2);
        QCOMPARE(w.Answers.Seen[1].Kind, "message");
        QCOMPARE(w.Answers.Seen[1].Text, said + QDir::toNativeSeparators(rom));
        QVERIFY(QuitRequested());
        QCOMPARE(ReadFile(rom), original);
    }

    // Three bytes replace a 39-byte name. The expected block is built afresh, so letters of the
    // old name left further along the field fail the comparison, as does a lost space at either
    // end.
    void shorterNameLeavesNoTrace()
    {
        Windows w;
        QVERIFY(Start(w, 0));
        Type(w, "ServerNameEdt", " s "); // not trimmed
        w.Answers.Then(DialogAnswerer::Ok());
        Press(w, "ApplyBtn");
        QVERIFY(w.WaitForDialogs());
        QByteArray expected = original;
        expected.replace(1000, 176, MakeBlock(" s ", 5000, 3));
        QCOMPARE(ReadFile(rom), expected);
    }

    // With nothing selected the index is -1, and the same step of one as for a real choice gives
    // -1 + 1 = 0.
    void noSelectionWritesLatencyZero()
    {
        original = MakeRom("host", 5000, 7, 1000, 600); // 7: nothing selected
        // init() has already written the usual ROM, so the changed one must replace it before
        // Start() reads the file.
        QVERIFY(WriteFile(rom, original));
        Windows w;
        QVERIFY(Start(w, 0));
        QCOMPARE(w.Selected(), -1);
        w.Answers.Then(DialogAnswerer::Ok());
        Press(w, "ApplyBtn");
        QVERIFY(w.WaitForDialogs());
        QByteArray expected = original;
        expected.replace(1000, 176, MakeBlock("host", 5000, 0));
        QCOMPARE(ReadFile(rom), expected);
        // Back to the shared ROM, which init() writes for the tests that follow.
        original = MakeRom("old-server-with-a-long-name.example.org", 5000, 3, 1000, 600);
    }

    void cancelWritesNothing_data()
    {
        QTest::addColumn<bool>("byEsc");
        QTest::newRow("button") << false;
        QTest::newRow("Esc") << true;
    }
    void cancelWritesNothing()
    {
        QFETCH(bool, byEsc);
        Windows w;
        QVERIFY(Start(w, 0));
        // An edit is pending, so the unchanged file below shows that it was dropped.
        Type(w, "ServerNameEdt", "changed");
        if (byEsc)
            QTest::keyClick(w.Get<QLineEdit>("ServerNameEdt"), Qt::Key_Escape);
        else
            Press(w, "CancelBtn");
        QVERIFY(QuitRequested());
        // No answer was queued, and the count shows none was needed: leaving with unsaved edits
        // asks no question.
        QCOMPARE(w.Answers.Seen.size(), 1);
        QCOMPARE(ReadFile(rom), original);
    }

    // Each way the start-up read can fail leaves Apply disabled; Auto detect
    // still works. Should Apply run all the same, the block that was never
    // read is not written.
    void blockNeverReadIsNeverWritten_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no such file
        QTest::addColumn<bool>("quits");         // the missing marker's message quits
        // The block is cut at 150 of its 176 bytes, so the file ends at 1150, after the port but
        // before the block does.
        QTest::newRow("cut short") << MakeFiller(1000, 'a') + MakeBlock("host", 1, 1).left(150) << false;
        // Empty but not null: the file exists with no bytes in it. The next row's null array means
        // no file at all, and the test tells them apart by isNull().
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("no marker") << MakeFiller(2000, 'a') << true;
    }
    void blockNeverReadIsNeverWritten()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, quits);
        // init() has just written a good ROM here; without this the null row would find and read
        // it.
        QFile::remove(rom);
        if (!content.isNull())
            QVERIFY(WriteFile(rom, content));
        WriteIniText("[system]\nisJP=0\n");
        Windows w;
        w.Answers.Then(DialogAnswerer::ChooseFile(rom));
        // A second answer, for the error box of the failed read. Start() cannot serve here, as it
        // accepts the chooser alone.
        w.Answers.Then(DialogAnswerer::Ok());
        QVERIFY(w.WaitForStartup());
        QVERIFY(w.WaitForDialogs());
        QCOMPARE(w.Answers.Seen.size(), 2);
        QCOMPARE(QuitRequested(), quits);
        QVERIFY(!w.Get<QPushButton>("ApplyBtn")->isEnabled());
        QVERIFY(w.Get<QPushButton>("AutoDetectBtn")->isEnabled());
        if (quits)
            return;
        // Valid fields, so that the error further down cannot come from the checks on name and
        // port.
        Type(w, "ServerNameEdt", "host");
        Type(w, "ServerPortEdt", "5000");
        Press(w, "ApplyBtn"); // disabled: nothing happens
        QCOMPARE(w.Answers.Seen.size(), 2);
        w.Answers.Then(DialogAnswerer::Ok());
        // Calls the handler directly, since the disabled button passes no click on. This reaches
        // the handler's own guard, whose error must show as the third box.
        HandleErrors([&] { w.MainWindow->ApplyBtnClick(); });
        QVERIFY(w.WaitForDialogs());
        QCOMPARE(w.Answers.Seen.size(), 3);
        QCOMPARE(w.Answers.Seen[2].Kind, "error");
        QVERIFY2(w.Answers.Seen[2].Text.contains(QDir::toNativeSeparators(rom)), qPrintable(w.Answers.Seen[2].Text));
        if (content.isNull())
            QVERIFY(!QFile::exists(rom));
        else
            QCOMPARE(ReadFile(rom), content);
        QVERIFY(!QuitRequested());
    }

    // A successful read brings Apply back.
    void applyEnabledAfterARead()
    {
        QVERIFY(WriteFile(rom, original));
        WriteIniText("[system]\nisJP=0\n");
        Windows w;
        // Looked at before WaitForStartup(): the button is disabled until the read has succeeded,
        // and the same check after it must give the opposite.
        QVERIFY(!w.Get<QPushButton>("ApplyBtn")->isEnabled());
        w.Answers.Then(DialogAnswerer::ChooseFile(rom));
        QVERIFY(w.WaitForStartup());
        QVERIFY(w.Get<QPushButton>("ApplyBtn")->isEnabled());
    }

    // What another program does to the file between start-up and Apply.
    void fileChangedSinceStartup_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QByteArray>("now"); // null: the file is gone
        QTest::addColumn<QString>("reason"); // empty: written
        // Copies of the shared ROM, taken as the rows are built, so original must hold its usual
        // content by then.
        QByteArray changedBlock = original, changedOutside = original;
        changedBlock[1000 + 16] = 'X'; // another run of a tool changed the name
        changedOutside[10] = 'X';
        // Ends inside the name field, short of the port at 1144, so the block read at start-up no
        // longer fits the file.
        QTest::newRow("cut short") << 0 << original.left(1100) << "past the end";
        QTest::newRow("removed") << 0 << QByteArray() << NoSuchFile();
        QTest::newRow("block changed") << 0 << changedBlock << "changed by another program since it was read";
        QTest::newRow("block changed, JP")
            << 1 << changedBlock << QString::fromUtf8("ほかのプログラムによって変更されました");
        QTest::newRow("removed, JP") << 1 << QByteArray() << QString::fromUtf8("を開けません。");
        // Byte 10 lies before the block. Such a change is no conflict, and the test expects it to
        // survive the write.
        QTest::newRow("changed outside the block") << 0 << changedOutside << "";
    }
    void fileChangedSinceStartup()
    {
        QFETCH(int, language);
        QFETCH(QByteArray, now);
        QFETCH(QString, reason);
        Windows w;
        QVERIFY(Start(w, language));
        // Gives Apply something to write; with the fields as read, it would have no new setting to
        // save.
        Type(w, "ServerPortEdt", "7");
        if (now.isNull())
            QVERIFY(QFile::remove(rom));
        else
            QVERIFY(WriteFile(rom, now));
        w.Answers.Then(DialogAnswerer::Ok());
        Press(w, "ApplyBtn");
        QVERIFY(w.WaitForDialogs());
        QCOMPARE(w.Answers.Seen.size(), 2);
        if (reason.isEmpty()) {
            QCOMPARE(w.Answers.Seen[1].Kind, "message");
            QVERIFY(QuitRequested());
            // The expected file is the changed one with the port alone patched, so writing back a
            // copy kept from start-up would fail, as it would lose the X at byte 10. The explicit
            // length keeps the three zero bytes.
            now.replace(1000 + 144, 4, QByteArray("\x07\0\0\0", 4));
            QCOMPARE(ReadFile(rom), now);
            return;
        }
        QCOMPARE(w.Answers.Seen[1].Kind, "error");
        QVERIFY2(w.Answers.Seen[1].Text.contains(QDir::toNativeSeparators(rom)) &&
                     w.Answers.Seen[1].Text.contains(reason),
                 qPrintable(w.Answers.Seen[1].Text));
        QVERIFY(!QuitRequested());
        QVERIFY(w.MainWindow->isVisible());
        if (now.isNull())
            QVERIFY(!QFile::exists(rom)); // never created
        else
            QCOMPARE(ReadFile(rom), now);
    }

    // A name left alone goes back with all its 128 bytes: one that is not
    // valid in the locale's character set (shown as best it can be), and
    // one with bytes after its end (as ndsnetset set leaves them).
    void untouchedNameKeepsItsBytes_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("not valid in the locale") << QByteArray("caf\xe9.example.org");
        // The length is given because the array would otherwise end at the first zero byte and
        // lose xyz.
        QTest::newRow("bytes after its end") << QByteArray("abc\0xyz", 7);
    }
    void untouchedNameKeepsItsBytes()
    {
        QFETCH(QByteArray, name);
        original = MakeRom(name, 5000, 3, 1000, 600);
        QVERIFY(WriteFile(rom, original));
        Windows w;
        QVERIFY(Start(w, 0));
#ifndef Q_OS_WIN // Latin-1 is the ANSI code page there, and the name reads
        // The invalid byte shows as the replacement character, so encoding the field's text again
        // could not give E9 back; the bytes read must be kept.
        if (name.contains('\xe9'))
            QVERIFY(w.Text("ServerNameEdt").contains(QChar(0xFFFD)));
#endif
        // Changes the port and leaves the name alone: the block is rewritten while the name counts
        // as untouched.
        Type(w, "ServerPortEdt", "7");
        w.Answers.Then(DialogAnswerer::Ok());
        Press(w, "ApplyBtn");
        QVERIFY(w.WaitForDialogs());
        QByteArray expected = original;
        expected.replace(1000, 176, MakeBlock(name, 7, 3));
        QCOMPARE(ReadFile(rom), expected);
        original = MakeRom("old-server-with-a-long-name.example.org", 5000, 3, 1000, 600);
    }

    // Differs from a changed block, after which the program stays open: with no marker left to
    // find, it quits.
    void markerGoneSinceStartup()
    {
        Windows w;
        QVERIFY(Start(w, 1));
        // At 3000 bytes the file still reaches past the block's old place, so the failure is the
        // missing marker and not a file too short.
        const QByteArray gone = MakeFiller(3000, 'k');
        QVERIFY(WriteFile(rom, gone));
        w.Answers.Then(DialogAnswerer::Ok());
        Press(w, "ApplyBtn");
        QVERIFY(w.WaitForDialogs());
        // The error box a missing block always gets, the quit, and no confirmation.
        QCOMPARE(w.Answers.Seen.size(), 2);
        QCOMPARE(w.Answers.Seen[1].Kind, "error");
        QCOMPARE(w.Answers.Seen[1].Text, QString::fromUtf8("致命的なエラー! NetworkSettingIDが見つかりませんでした。"));
        QVERIFY(QuitRequested());
        QCOMPARE(ReadFile(rom), gone);
    }
};

// Supplies main() with the QApplication that real widgets need. As the class with Q_OBJECT stands
// in a .cpp file, its generated code is included below, after the class is complete.
QTEST_MAIN(TestApply)
#include "tst_apply.moc"
