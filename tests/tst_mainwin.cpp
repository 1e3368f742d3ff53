// The start-up sequence, driven through the real windows and dialogs.
#include "RomFixture.h"
#include "WindowFixture.h"
#include <QAccessible>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QUrl>
#include <QDialogButtonBox>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <unistd.h>

// Drives the main window from start-up through opening, editing and replacing a ROM, and compares
// what the controls show with what was written to disk. The usual path is an INI text that settles
// the language, a ROM with a known name, port and level, a Windows fixture, answers queued in the
// order the dialogs will come, then WaitForStartup and the checks. An answer is queued before the
// step that brings its dialog up. The temporary folder and the path of game.nds are shared; init
// resets the program state and rewrites that file before each test and data row, while other files
// stay in the folder until the run ends.
static const QString TitleEN = "Mirandol Network setting tool";
static const QString TitleJP = QString::fromUtf8("Mirandol ネットワーク設定ツール");
static const QString OpenTitleEN = "Choose the NDSROM file that changes the setting.";
static const QString OpenTitleJP = QString::fromUtf8("設定を変更するNDSROMファイルを選択してください。");
// The stored level is one more than the index here: level 3 in the ROM is index 2, "3. under
// 238msec". The expected values of Selected() below are such indexes.
static const QStringList ItemsEN = {"1. under 79msec", "2. under 158msec", "3. under 238msec", "4. under 317msec"};
static const QStringList ItemsJP = {QString::fromUtf8("1. 79ミリ秒以下"), QString::fromUtf8("2. 158ミリ秒以下"),
                                    QString::fromUtf8("3. 238ミリ秒以下"), QString::fromUtf8("4. 317ミリ秒以下")};

// QtTest runs the private slots in the order they are declared, and a slot ending in _data fills
// the table for the slot it is named after. One object and one QApplication serve the whole run,
// so a test should set up what it needs rather than count on an earlier one.
class TestMainWin : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Path of game.nds. init writes it with level 3, and tests that need another level, host or
    // content write over it before they start the window. The bare file name matters too, as the
    // expected titles begin with it.
    QString rom;

private slots:
    // Runs once, before any window is made. If a check fails here QtTest runs none of the tests,
    // so the others can take the folder and the path for granted.
    void initTestCase()
    {
        InstallFontSubstitutes();
        QVERIFY(dir.isValid());
        rom = dir.filePath("game.nds");
    }
    // Runs before each data row, not just once for each test. Tests that write no INI text, such
    // as languageDialogChoosesAndMayStore, count on the reset leaving no language in force, or the
    // language dialog they wait for would not come.
    void init()
    {
        ResetProgramState();
        QVERIFY(WriteFile(rom, MakeRom("ds.example.org", 5000, 3)));
    }
    // No init follows the last row, so the state is put back here once more.
    void cleanupTestCase() { ResetProgramState(); }

    // The checks down to the tab order describe a window whose start-up has not run yet, and so
    // must stay ahead of WaitForStartup. One sign of that state is the name field, which still
    // holds its own object name; start-up empties it even when it is cancelled.
    void windowDescription()
    {
        Windows w;
        // Before the language is known: the English halves, never "A|B".
        QCOMPARE(w.MainWindow->windowTitle(), TitleEN);
        // Text gives a caption without its mnemonic mark: the label itself holds "&Server name",
        // as mnemonics checks. Use the widget's own text() where the mark matters.
        QCOMPARE(w.Text("ServerNameLbl"), "Server name");
        QCOMPARE(w.Text("AutoDetectBtn"), "Auto detect");
        QCOMPARE(w.MainWindow->size(), QSize(344, 120));
        // Equal minimum and maximum sizes are what keep the window from being resized; the missing
        // maximize button below goes with that.
        QCOMPARE(w.MainWindow->minimumSize(), w.MainWindow->maximumSize());
        QVERIFY(!(w.MainWindow->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w.MainWindow->windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(w.MainWindow->font().pixelSize(), 12);
        QCOMPARE(w.Get<QPushButton>("AutoDetectBtn")->geometry(), QRect(256, 61, 81, 20));
        QCOMPARE(w.Get<QLineEdit>("ServerPortEdt")->geometry(), QRect(88, 37, 249, 20));
        QCOMPARE(w.Text("ServerNameEdt"), "ServerNameEdt");
        QCOMPARE(w.Text("CancelBtn"), "Cancel");
        // Both languages sit in one string, the English half before the bar. The Japanese half has
        // no mark in it, yet the Japanese rows of mnemonics expect Alt+C to work all the same.
        QCOMPARE(w.Get<QPushButton>("CancelBtn")->property("MLSource").toString(),
                 QString::fromUtf8("&Cancel|キャンセル"));
        // A screen reader names every control before the language too: the
        // bar, which has no caption, as well.
        QCOMPARE(QAccessible::queryAccessibleInterface(w.Get<QWidget>("PingPrgBar"))->text(QAccessible::Name),
                 "Latency measurement");
        // A name with "|" would be the two-language source string passed on unsplit, and one with
        // "&" a caption passed on with its mark. The failure text names the control, since the
        // loop alone would not tell which one failed.
        for (const char *control : {"ServerNameEdt", "ServerPortEdt", "AutoDetectBtn", "ApplyBtn", "CancelBtn"}) {
            const QString name =
                QAccessible::queryAccessibleInterface(w.Get<QWidget>(control))->text(QAccessible::Name);
            QVERIFY2(!name.isEmpty() && !name.contains('&') && !name.contains('|'),
                     qPrintable(QString(control) + ": " + name));
        }
        // Tab order from the form.
        QCOMPARE(
            TabOrder(w.Get<QWidget>("ServerNameEdt"), 6),
            QStringList({"ServerNameEdt", "ServerPortEdt", "LatencyLst", "AutoDetectBtn", "ApplyBtn", "CancelBtn"}));
        // A stored language skips the language dialog, so the one Cancel queued next meets the
        // file dialog and ends the start-up.
        WriteIniText("[system]\nisJP=0\n");
        w.Answers.Then(DialogAnswerer::Cancel());
        QVERIFY(w.WaitForStartup());
    }

    // Alt and a caption's underlined letter: the keyboard into the field of
    // a label, or the button pressed; the same letters in both languages.
    void mnemonics_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("key");
        // Holds one of two things: the object name of the field that should get the keyboard, or
        // one of the words "measured", "applied" and "cancelled" for what a button should have
        // done. The test falls back to the object name when none of the three words matches.
        QTest::addColumn<QString>("then");
        // Two languages with six letters each give twelve rows. The language is part of the row's
        // name, so that the same letter does not make two rows alike.
        for (int language : {0, 1}) {
            const char *in = language ? "Japanese: " : "English: ";
            QTest::newRow(qPrintable(QString(in) + "S")) << language << int(Qt::Key_S) << "ServerNameEdt";
            QTest::newRow(qPrintable(QString(in) + "P")) << language << int(Qt::Key_P) << "ServerPortEdt";
            QTest::newRow(qPrintable(QString(in) + "N")) << language << int(Qt::Key_N) << "LatencyLst";
            QTest::newRow(qPrintable(QString(in) + "U")) << language << int(Qt::Key_U) << "measured";
            QTest::newRow(qPrintable(QString(in) + "A")) << language << int(Qt::Key_A) << "applied";
            QTest::newRow(qPrintable(QString(in) + "C")) << language << int(Qt::Key_C) << "cancelled";
        }
    }
    // Opens a ROM, swaps in an echo client that answers at once, presses Alt with the letter and
    // then checks the focus, the pings or the quit request. The order counts: the client must be
    // in place and the answer queued before the key, because a button acts during the key click
    // itself.
    void mnemonics()
    {
        QFETCH(int, language);
        QFETCH(int, key);
        QFETCH(QString, then);
        WriteIniText(language ? "[system]\nisJP=1\n" : "[system]\nisJP=0\n");
        // A numeric loopback address needs no name server, so the row for Auto detect does not
        // hang on the network of the machine it runs on.
        QVERIFY(WriteFile(rom, MakeRom("127.0.0.1", 5000, 2)));
        Windows w;
        w.Answers.Then(DialogAnswerer::ChooseFile(rom));
        QVERIFY(w.WaitForStartup() && w.WaitForDialogs());
        // Counts the calls and marks each reply as an echo straight away, without sending
        // anything. Only the status is set; the rest of the reply keeps what IEchoClient gives it.
        struct Instant : IEchoClient {
            int Pings = 0;
            void Ping() override { ++Pings, ReplyStatus.ReplyStatusType = rsEcho; }
        } echo;
        w.MainWindow->IdIcmpClient1 = &echo;
        const QString caption = language ? QString::fromUtf8("サーバ名(&S)") : QString("&Server name");
        // Reads the label directly, because the mark in the caption is the very thing compared
        // here. In Japanese the letter stands in brackets after the word.
        QCOMPARE(w.Get<QLabel>("ServerNameLbl")->text(), caption);
        // What a screen reader names has no mark.
        QCOMPARE(w.Get<QLineEdit>("ServerNameEdt")->accessibleName(), WithoutMnemonic(caption));
        // Qt acts on a mnemonic only in the active window, so the key must wait until the window
        // system has really activated this one.
        w.MainWindow->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.MainWindow.get()));
        // Puts the focus on a control that no row expects it to end on. Otherwise the row for S
        // could pass just because the name field had the focus from the start.
        w.Get<QPushButton>("CancelBtn")->setFocus();
        if (then == "measured" || then == "applied")
            w.Answers.Then(DialogAnswerer::Ok());
        // The key goes to the window and not to a field, as the mnemonic has to be found from
        // wherever the focus is.
        QTest::keyClick(w.MainWindow.get(), Qt::Key(key), Qt::AltModifier);
        // A button's mnemonic presses it at once: a key right after it (an
        // Enter that starts Auto detect) comes too late to go first.
        if (then == "measured" || then == "applied")
            QVERIFY(w.Answers.Idle());
        // Checked before the wait below, so the quit has to be requested by the key click itself
        // and not at some later turn of the event loop.
        if (then == "cancelled")
            QVERIFY(QuitRequested());
        QVERIFY(w.WaitForDialogs());
        if (then == "measured") {
            // Counts the pings of one whole measurement. A second press, or a run that stopped
            // early, would give another number.
            QCOMPARE(echo.Pings, 24);
            QVERIFY(!QuitRequested());
        } else if (then == "applied") {
            QVERIFY(QuitRequested());
            QCOMPARE(w.Answers.Seen.size(), 2); // the file dialog, the confirmation
        } else if (then == "cancelled") {
            // Only the file dialog of the start-up has been seen: cancelling asks nothing.
            QCOMPARE(w.Answers.Seen.size(), 1);
        } else {
            QCOMPARE(QApplication::focusWidget(), w.Get<QWidget>(qPrintable(then)));
            QVERIFY(!QuitRequested());
        }
    }

    // After a failed open the way on is Ctrl+O (the file dialog again,
    // whose Cancel then quits nothing) or a drop; a .nds dropped onto the
    // window or a field opens it, and a field never takes a dropped file
    // or address as text.
    void openAgainByCtrlOOrADrop_data()
    {
        QTest::addColumn<bool>("commandLine");
        QTest::newRow("chosen in the file dialog") << false;
        QTest::newRow("named on the command line") << true;
    }
    // Goes through one window's life in order: a failed first open, a cancelled Ctrl+O, a good
    // Ctrl+O, two refused drops, a good drop and a drop of two files. Each step starts from what
    // the one before it left, so a step moved or taken out changes what the later checks mean.
    void openAgainByCtrlOOrADrop()
    {
        QFETCH(bool, commandLine);
        WriteIniText("[system]\nisJP=0\n");
        // No test writes a missing.nds into the shared folder, so this name fails to open in both
        // rows.
        const QString missing = dir.filePath("missing.nds"), other = dir.filePath("other.nds");
        QVERIFY(WriteFile(rom, MakeRom("ds.example.org", 5000, 2)));
        QVERIFY(WriteFile(other, MakeRom("other.example.org", 6000, 3)));
        Windows w;
        // A ROM named on the command line brings up no file dialog, so that row queues only the
        // answer to the error. An extra answer would be left over for the next dialog.
        if (commandLine)
            w.MainWindow->CommandLineROM = QFile::encodeName(missing);
        else
            w.Answers.Then(DialogAnswerer::ChooseFile(missing));
        w.Answers.Then(DialogAnswerer::Ok()); // the error names the file
        QVERIFY(w.WaitForStartup() && w.WaitForDialogs());
        QVERIFY(w.Answers.Seen.last().Text.contains("missing.nds"));
        QCOMPARE(w.Text("ServerNameEdt"), QString());
        QVERIFY(!w.Get<QPushButton>("ApplyBtn")->isEnabled());
        // The title names no ROM while none is open, then the open one's file.
        QCOMPARE(w.MainWindow->windowTitle(), TitleEN);
        // Cancelled, it leaves the window as it was and quits nothing.
        w.Answers.Then(DialogAnswerer::Cancel());
        QVERIFY(w.PressCtrlO());
        QVERIFY(w.WaitForDialogs());
        QVERIFY(!QuitRequested());
        w.Answers.Then(DialogAnswerer::ChooseFile(rom));
        QVERIFY(w.PressCtrlO());
        QVERIFY(w.WaitForDialogs());
        QCOMPARE(w.Text("ServerNameEdt"), QString("ds.example.org"));
        QVERIFY(w.Get<QPushButton>("ApplyBtn")->isEnabled());
        // The window keeps the name with the platform's own separators, while Qt's paths use "/".
        // Without the conversion the comparison would fail on Windows.
        QCOMPARE(w.MainWindow->ROMFileName, QDir::toNativeSeparators(rom));
        QCOMPARE(w.MainWindow->windowTitle(), QString::fromUtf8("game.nds \u2014 ") + TitleEN);

        auto *port = w.Get<QLineEdit>("ServerPortEdt");
        // Not a ROM: refused, and the field as it was.
        QVERIFY(!DropUrls(port, {QUrl::fromLocalFile(dir.filePath("notes.txt"))}));
        // The address ends in .nds but is not a local file, so the suffix alone is not enough for
        // a drop to be taken. The drop before it is the other half: a local file with the wrong
        // suffix.
        QVERIFY(!DropUrls(port, {QUrl("https://example.org/game.nds")}));
        // An open may come a moment after the drop event that caused it. The wait gives a wrongly
        // accepted drop time to change the field before it is held to be unchanged.
        QTest::qWait(50);
        QCOMPARE(port->text(), QString("5000"));
        // A ROM onto the port field: opened, as from the file dialog.
        QVERIFY(DropUrls(port, {QUrl::fromLocalFile(other)}));
        QTRY_COMPARE(w.Text("ServerNameEdt"), QString("other.example.org"));
        QCOMPARE(port->text(), QString("6000"));
        QCOMPARE(w.MainWindow->ROMFileName, QDir::toNativeSeparators(other));
        QCOMPARE(w.MainWindow->windowTitle(), QString::fromUtf8("other.nds \u2014 ") + TitleEN);
        // Two at once onto the window: the first, and a word of the other.
        w.Answers.Then(DialogAnswerer::Ok());
        // The ROM open at this point is the second one of the list. The name can therefore go back
        // to ds.example.org only if the first file was opened.
        QVERIFY(DropUrls(w.MainWindow.get(), {QUrl::fromLocalFile(rom), QUrl::fromLocalFile(other)}));
        QVERIFY(w.WaitForDialogs());
        QVERIFY2(w.Answers.Seen.last().Text.startsWith("Only one ROM is edited at a time"),
                 qPrintable(w.Answers.Seen.last().Text));
        QTRY_COMPARE(w.Text("ServerNameEdt"), QString("ds.example.org"));
        QVERIFY(!QuitRequested());
    }

    // A drop or Ctrl+O that would replace fields edited since the read asks
    // first (No the default): Yes opens the new ROM, No keeps the ROM and
    // its edits. Fields as they were read ask nothing.
    void replacingEditsAsksFirst_data()
    {
        // In the rows that ask nothing, "yes" is true because the new ROM is expected to open; no
        // question is answered there.
        QTest::addColumn<bool>("byDrop");
        QTest::addColumn<QString>("edit"); // the field changed, or "" for none
        QTest::addColumn<bool>("yes");
        QTest::addColumn<int>("language");
        QTest::newRow("a drop, name edited, Yes") << true << "name" << true << 0;
        QTest::newRow("a drop, port edited, No") << true << "port" << false << 0;
        QTest::newRow("Ctrl+O, level changed, No") << false << "level" << false << 0;
        QTest::newRow("Ctrl+O, name edited, Yes, Japanese") << false << "name" << true << 1;
        QTest::newRow("a drop, nothing edited") << true << "" << true << 0;
        // The name is set to the text it already had. What counts as an edit is thus a difference
        // from the values read, not the mere fact that a field was written to.
        QTest::newRow("a drop, name edited back") << true << "back" << true << 0;
    }
    // Opens first.nds, makes the row's edit, then brings in second.nds by a drop or by Ctrl+O. The
    // two ROMs differ in name, port and level, so each of the three fields shows which of them the
    // window holds.
    void replacingEditsAsksFirst()
    {
        QFETCH(bool, byDrop);
        QFETCH(QString, edit);
        QFETCH(bool, yes);
        QFETCH(int, language);
        WriteIniText(language ? "[system]\nisJP=1\n" : "[system]\nisJP=0\n");
        QTemporaryDir folder;
        const QString first = folder.filePath("first.nds"), second = folder.filePath("second.nds");
        QVERIFY(WriteFile(first, MakeRom("ds.example.org", 5000, 2)));
        QVERIFY(WriteFile(second, MakeRom("other.example.org", 6000, 3)));
        Windows w;
        w.Answers.Then(DialogAnswerer::ChooseFile(first));
        QVERIFY(w.WaitForStartup() && w.WaitForDialogs());
        QTRY_COMPARE(w.Text("ServerNameEdt"), QString("ds.example.org"));
        auto *name = w.Get<QLineEdit>("ServerNameEdt");
        if (edit == "name")
            name->setText("edited.example.org");
        else if (edit == "back")
            name->setText("ds.example.org");
        else if (edit == "port")
            w.Get<QLineEdit>("ServerPortEdt")->setText("5001");
        else if (edit == "level")
            w.Get<QComboBox>("LatencyLst")->setCurrentIndex(3);
        // Taken after the edit, so that a No is checked against the edited values and not against
        // those in the file. With the level row, for example, the index read was 1 and the one to
        // keep is 3.
        const QString shownName = name->text(), shownPort = w.Text("ServerPortEdt");
        const int shownLevel = w.Selected();
        const bool asks = edit == "name" || edit == "port" || edit == "level";
        // The dialogs of the start-up are already in the list. Only those past this count belong
        // to the drop or to Ctrl+O.
        const int before = w.Answers.Seen.size();
        // What a screen reader names the question's buttons: no mnemonic
        // marks, in the language's words ("はい", not "はい(Y)").
        QStringList buttonNames;
        // The buttons exist only while the box is open, so their names are noted first and the box
        // is answered after that. The list is captured by reference to bring the names out of the
        // callback.
        const auto answer = [&buttonNames, yes](QWidget *d) {
            if (auto *box = qobject_cast<QMessageBox *>(d))
                for (QAbstractButton *b : box->buttons())
                    buttonNames << QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name);
            DialogAnswerer::Answer(yes)(d);
        };
        // The order of the queue differs. A drop already carries the new name, so the question is
        // its first dialog; Ctrl+O has to get the name from the file dialog before it can ask.
        if (byDrop) {
            if (asks)
                w.Answers.Then(answer);
            DropUrls(w.MainWindow.get(), {QUrl::fromLocalFile(second)});
        } else {
            w.Answers.Then(DialogAnswerer::ChooseFile(second));
            if (asks)
                w.Answers.Then(answer);
            QVERIFY(w.PressCtrlO());
        }
        QVERIFY(w.WaitForDialogs());
        QTest::qWait(50);
        // Filtered by kind, because Ctrl+O also leaves its file dialog in the list. A row that
        // asks nothing must end with an empty list, which also catches a question that was not
        // expected.
        QStringList questions;
        for (const SeenDialog &seen : w.Answers.Seen.mid(before))
            if (seen.Kind == "question")
                questions << seen.Text;
        if (asks) {
            const QString f = QDir::toNativeSeparators(first), sec = QDir::toNativeSeparators(second);
            // Platforms order the buttons of a message box differently, so the names are compared
            // sorted. The expected lists below are in sorted order too.
            buttonNames.sort();
            // (Qt's texts stay Japanese in this process once a row installed
            // them: an English row reads the same names then.)
            const QStringList namesJP{QString::fromUtf8("いいえ"), QString::fromUtf8("はい")}, namesEN{"No", "Yes"};
            QVERIFY2(buttonNames == namesJP || (!language && buttonNames == namesEN),
                     qPrintable(buttonNames.join(", ")));
            QCOMPARE(
                questions,
                QStringList{
                    language
                        ? QString::fromUtf8(
                              "\"%1\"への変更は適用されていません。変更を破棄して\"%2\"を開きますか？ [Yes, No: No]")
                              .arg(f, sec)
                        : QString("The changes to \"%1\" are not applied. Discard them and open \"%2\"? [Yes, No: No]")
                              .arg(f, sec)});
        } else {
            QCOMPARE(questions, QStringList());
        }
        QVERIFY(!QuitRequested());
        // Yes must replace all the fields together with the file name: level 3 of the second ROM
        // gives index 2. No must leave all of them, the edit included.
        if (yes) {
            QCOMPARE(name->text(), QString("other.example.org"));
            QCOMPARE(w.Text("ServerPortEdt"), QString("6000"));
            QCOMPARE(w.Selected(), 2);
            QCOMPARE(w.MainWindow->ROMFileName, QDir::toNativeSeparators(second));
        } else {
            QCOMPARE(name->text(), shownName);
            QCOMPARE(w.Text("ServerPortEdt"), shownPort);
            QCOMPARE(w.Selected(), shownLevel);
            QCOMPARE(w.MainWindow->ROMFileName, QDir::toNativeSeparators(first));
        }
    }

    // The question names both files one way, whole, though the first came
    // on the command line relative to the working folder.
    void replaceQuestionNamesEachFileWhole()
    {
        WriteIniText("[system]\nisJP=0\n");
        const QString here = QDir::currentPath(), second = dir.filePath("second.nds");
        // The relative name given below is looked up in the working folder, so the change has to
        // come before the start-up.
        QVERIFY(QDir::setCurrent(dir.path()));
        QVERIFY(WriteFile(second, MakeRom("other.example.org", 6000, 3)));
        Windows w;
        w.MainWindow->CommandLineROM = "game.nds";
        QVERIFY(w.WaitForStartup());
        QTRY_COMPARE(w.Text("ServerNameEdt"), QString("ds.example.org"));
        w.Get<QLineEdit>("ServerNameEdt")->setText("edited.example.org");
        w.Answers.Then(DialogAnswerer::Answer(false));
        DropUrls(w.MainWindow.get(), {QUrl::fromLocalFile(second)});
        QVERIFY(w.WaitForDialogs());
        // The working folder belongs to the whole process. It is put back before the text is
        // compared, because a failed comparison leaves the function at once and the later tests
        // would then run in the wrong folder.
        QVERIFY(QDir::setCurrent(here));
        QCOMPARE(w.Answers.Seen.last().Text,
                 QString("The changes to \"%1\" are not applied. Discard them and open \"%2\"? [Yes, No: No]")
                     .arg(QDir::toNativeSeparators(rom), QDir::toNativeSeparators(second)));
    }

    // With a ROM open and edited, a later open that fails (no block, a file
    // gone, one cut short), by Ctrl+O or a drop, says so naming the file
    // and leaves the window, the ROM and the edits as they were; the fatal
    // quit is the first open's alone.
    void laterOpenThatFailsKeepsTheRom_data()
    {
        QTest::addColumn<bool>("byDrop");
        QTest::addColumn<QByteArray>("content"); // null: no such file
        QTest::addColumn<QString>("said");
        QTest::newRow("Ctrl+O, no block")
            << false << MakeFiller(4000, 'q') << "Fatal error! can not found NetworkSettingID.";
        QTest::newRow("a drop, no block")
            << true << MakeFiller(4000, 'q') << "Fatal error! can not found NetworkSettingID.";
        QTest::newRow("a drop, gone") << true << QByteArray() << "Cannot open file";
        // Ten bytes of filler and the first 100 bytes of a block make a file of 110 bytes. The
        // block is found but ends before it has been read whole, which is why the reason differs
        // from that of the rows with filler alone.
        QTest::newRow("Ctrl+O, cut short")
            << false << MakeFiller(10, 'q') + MakeBlock("h", 1, 1).left(100) << "Stream read error";
        QTest::newRow("a drop, cut short")
            << true << MakeFiller(10, 'q') + MakeBlock("h", 1, 1).left(100) << "Stream read error";
    }
    // Opens a good ROM, edits the name and then tries wrong.nds. No question about the edits is
    // queued: the failure is reported without one, and the edited name is still there afterwards.
    void laterOpenThatFailsKeepsTheRom()
    {
        QFETCH(bool, byDrop);
        QFETCH(QByteArray, content);
        QFETCH(QString, said);
        WriteIniText("[system]\nisJP=0\n");
        // A folder of the row's own, so that the file dialog's completion
        // of a typed name meets no file of another row.
        QTemporaryDir folder;
        const QString good = folder.filePath("game.nds"), wrong = folder.filePath("wrong.nds");
        // A null content leaves wrong.nds out of the folder, which is the case of a file that is
        // gone.
        if (!content.isNull())
            QVERIFY(WriteFile(wrong, content));
        QVERIFY(WriteFile(good, MakeRom("ds.example.org", 5000, 2)));
        Windows w;
        w.Answers.Then(DialogAnswerer::ChooseFile(good));
        QVERIFY(w.WaitForStartup() && w.WaitForDialogs());
        QTRY_COMPARE(w.Text("ServerNameEdt"), QString("ds.example.org"));
        auto *name = w.Get<QLineEdit>("ServerNameEdt");
        name->setText("edited.example.org");
        if (byDrop) {
            w.Answers.Then(DialogAnswerer::Ok());
            DropUrls(w.MainWindow.get(), {QUrl::fromLocalFile(wrong)});
        } else {
            w.Answers.Then(DialogAnswerer::ChooseFile(wrong));
            w.Answers.Then(DialogAnswerer::Ok());
            QVERIFY(w.PressCtrlO());
        }
        QVERIFY(w.WaitForDialogs());
        const QString text = w.Answers.Seen.last().Text;
        // Both parts are needed: the file's name, since another ROM is still open, and the reason
        // that fits the row.
        QVERIFY2(text.contains("wrong.nds") && text.contains(said), qPrintable(text));
        QCOMPARE(w.Answers.Seen.last().Kind, "error");
        // Leaves time for a quit or a change of the fields that might come after the error box has
        // closed, before both are ruled out.
        QTest::qWait(50);
        QVERIFY(!QuitRequested());
        QCOMPARE(name->text(), QString("edited.example.org"));
        QCOMPARE(w.Text("ServerPortEdt"), QString("5000"));
        QVERIFY(w.Get<QPushButton>("ApplyBtn")->isEnabled());
        // Here the name stays that of the open ROM. After a first open that fails to read,
        // failedReadLeavesTheFieldsEmpty finds the name of the failed file instead.
        QCOMPARE(w.MainWindow->ROMFileName, QDir::toNativeSeparators(good));
        QCOMPARE(w.MainWindow->windowTitle(), QString::fromUtf8("game.nds \u2014 ") + TitleEN);
    }

    // Through the window system itself: a drag source of the tests' own,
    // pressed and moved by xdotool's pointer, drops a .nds onto the port
    // field. It opens, and the field takes none of the drag's text.
    void dropThroughTheWindowSystem()
    {
        // The offscreen platform, for one, has no drag between processes, so the test runs only
        // where a window system carries it.
        const QString platform = QGuiApplication::platformName();
        if (platform != "xcb" && platform != "windows")
            QSKIP("needs a window system's drag and drop");
        const QString xdotool = "/usr/bin/xdotool";
        if (!QFileInfo::exists(xdotool))
            QSKIP("needs xdotool to move the pointer");
        WriteIniText("[system]\nisJP=0\n");
        const QString other = dir.filePath("other.nds");
        QVERIFY(WriteFile(rom, MakeRom("ds.example.org", 5000, 2)));
        QVERIFY(WriteFile(other, MakeRom("other.example.org", 6000, 3)));
        Windows w;
        w.Answers.Then(DialogAnswerer::ChooseFile(rom));
        QVERIFY(w.WaitForStartup() && w.WaitForDialogs());
        auto *port = w.Get<QLineEdit>("ServerPortEdt");
        QCOMPARE(port->text(), QString("5000"));

        QProcess source;
        source.start(QCoreApplication::applicationDirPath() + "/" DRAG_SOURCE, {other});
        QVERIFY2(source.waitForStarted(), qPrintable(source.errorString()));
        // The source prints a line once its window can be pressed. Moving the pointer before that
        // could press on whatever else lies there.
        QTRY_VERIFY_WITH_TIMEOUT(source.canReadLine(), 10000);
        // The line is the word "ready" and the screen position to press, x and then y. value()
        // gives an empty item for a line that is too short, so the check of the first word fails
        // instead of an index running past the end.
        const QList<QByteArray> ready = source.readLine().trimmed().split(' ');
        QCOMPARE(ready.value(0), QByteArray("ready"));
        const QPoint from(ready.value(1).toInt(), ready.value(2).toInt());
        const QPoint to = port->mapToGlobal(port->rect().center());
        // Gives the arguments of one pointer move. xdotool takes several commands in one call, so
        // the whole drag below is a single process with its steps in a fixed order.
        auto at = [](QPoint p) { return QStringList{"mousemove", QString::number(p.x()), QString::number(p.y())}; };
        const QStringList wait{"sleep", "0.3"};
        QProcess pointer;
        // Presses, goes halfway, reaches the field, moves one pixel more and lets go. A drag
        // begins only when the pointer moves with the button down, and the last pixel gives the
        // target one more move before the drop. The four pauses of 0.3 seconds add up to 1.2
        // seconds, well inside the 15 allowed below.
        pointer.start(xdotool, at(from) + QStringList{"mousedown", "1"} + wait + at((from + to) / 2) + wait + at(to) +
                                   wait + at(to + QPoint(1, 0)) + wait + QStringList{"mouseup", "1"});
        QVERIFY2(pointer.waitForStarted(), qPrintable(pointer.errorString()));
        // Waits by running the event loop, which the window needs in order to answer the drag.
        // Blocking on the pointer process here would keep the drop from arriving.
        QTRY_COMPARE_WITH_TIMEOUT(w.Text("ServerNameEdt"), QString("other.example.org"), 15000);
        QCOMPARE(port->text(), QString("6000"));
        QVERIFY(w.Get<QPushButton>("ApplyBtn")->isEnabled());
        QCOMPARE(w.MainWindow->ROMFileName, QDir::toNativeSeparators(other));
        QTRY_VERIFY_WITH_TIMEOUT(source.canReadLine(), 10000);
        QCOMPARE(source.readLine().trimmed(), QByteArray("dropped 1")); // a copy, as the window took it
        // The drop was xdotool's last step. (Under wine, a Unix program's end
        // is never seen: it is not waited for as a result.)
        pointer.waitForFinished(3000);
        // The source is not expected to end by itself. It is killed and then waited for, so that
        // the QProcess is not destroyed with its process still running.
        source.kill();
        source.waitForFinished();
    }

    void storedLanguageSkipsTheDialog()
    {
        WriteIniText("[system]\nisJP=1\n");
        Windows w;
        QStringList filters;
        QString suffix, cancel;
        // The dialog's settings and its Cancel text are read while it is open, and then the ROM is
        // chosen. If the dialog had no button box, "cancel" would stay empty and the comparison
        // below would fail.
        w.Answers.Then([&](QWidget *d) {
            QFileDialog *dlg = w.MainWindow->NDSROMOpenDlg;
            filters = dlg->nameFilters();
            suffix = dlg->defaultSuffix();
            if (auto *buttons = dlg->findChild<QDialogButtonBox *>())
                cancel = buttons->button(QDialogButtonBox::Cancel)->text();
            DialogAnswerer::ChooseFile(rom)(d);
        });
        QVERIFY(w.WaitForStartup());
        // One dialog in all: the stored language kept the language dialog away, and a good ROM
        // brings up no message.
        QCOMPARE(w.Answers.Seen.size(), 1);
        QCOMPARE(w.Answers.Seen[0].Kind, "file");
        QCOMPARE(w.Answers.Seen[0].Title, OpenTitleJP);
        QCOMPARE(filters, QStringList{"NDSROM Files (*.nds)"});
        QCOMPARE(suffix, "nds");
        QCOMPARE(cancel, QString::fromUtf8("キャンセル")); // Qt's own texts in Japanese too
        QCOMPARE(w.MainWindow->windowTitle(), QString::fromUtf8("game.nds \u2014 ") + TitleJP);
        QCOMPARE(w.Text("ServerNameLbl"), QString::fromUtf8("サーバ名"));
        QCOMPARE(w.Text("ServerPortLbl"), QString::fromUtf8("ポート番号"));
        QCOMPARE(w.Text("LatencyLbl"), QString::fromUtf8("ネット遅延時間"));
        QCOMPARE(w.Text("AutoDetectBtn"), QString::fromUtf8("自動設定"));
        QCOMPARE(w.Text("ApplyBtn"), QString::fromUtf8("適用"));
        QCOMPARE(w.Text("CancelBtn"), QString::fromUtf8("キャンセル"));
        // What a screen reader says: each field by its label, in the language in force.
        QCOMPARE(w.Get<QLabel>("ServerNameLbl")->buddy(), w.Get<QWidget>("ServerNameEdt"));
        QCOMPARE(w.Get<QLabel>("LatencyLbl")->buddy(), w.Get<QWidget>("LatencyLst"));
        QCOMPARE(w.Get<QWidget>("ServerPortEdt")->accessibleName(), QString::fromUtf8("ポート番号"));
        QCOMPARE(w.Get<QWidget>("LatencyLst")->accessibleName(), QString::fromUtf8("ネット遅延時間"));
        QCOMPARE(w.Get<QWidget>("PingPrgBar")->accessibleName(), QString::fromUtf8("遅延時間の測定"));
        QCOMPARE(w.MainWindow->ROMFileName, QDir::toNativeSeparators(rom));
        QCOMPARE(w.Text("ServerNameEdt"), "ds.example.org");
        QCOMPARE(w.Text("ServerPortEdt"), "5000");
        QCOMPARE(w.Items(), ItemsJP);
        QCOMPARE(w.Selected(), 2);
        QVERIFY(!QuitRequested());
    }

    void languageDialogChoosesAndMayStore_data()
    {
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<bool>("save");
        QTest::newRow("English, not saved") << false << false;
        QTest::newRow("Japanese, saved") << true << true;
    }
    // No INI text is written, so the language dialog comes first and the file dialog second. The
    // captions behind the language dialog are collected as well, at a time when the language is
    // still open.
    void languageDialogChoosesAndMayStore()
    {
        QFETCH(bool, japanese);
        QFETCH(bool, save);
        Windows w;
        // The buttons to click before the one that accepts. The English row has none, so it also
        // checks that English is the choice when the user touches nothing.
        QList<const char *> first;
        if (japanese)
            first << "JPRadioBtn";
        if (save)
            first << "SaveChk";
        QStringList captionsMeanwhile;
        w.Answers.Then([first, &w, &captionsMeanwhile](QWidget *d) {
            // Only direct children are taken, which keeps labels and buttons inside other widgets
            // out of the count of six below.
            for (QWidget *c : w.MainWindow->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                if (auto *l = qobject_cast<QLabel *>(c))
                    captionsMeanwhile << l->text();
                else if (auto *b = qobject_cast<QAbstractButton *>(c))
                    captionsMeanwhile << b->text();
            for (const char *n : first)
                QTest::mouseClick(d->findChild<QAbstractButton *>(n), Qt::LeftButton);
            QTest::mouseClick(d->findChild<QAbstractButton *>("BitBtn1"), Qt::LeftButton);
        });
        w.Answers.Then(DialogAnswerer::ChooseFile(rom));
        QVERIFY(w.WaitForStartup());
        QCOMPARE(w.Answers.Seen.size(), 2);
        QCOMPARE(w.Answers.Seen[0].Kind, "SelML");
        QCOMPARE(w.Answers.Seen[0].Title, "Select Language");
        QCOMPARE(w.Answers.Seen[0].MainTitle, TitleEN);
        QCOMPARE(captionsMeanwhile.size(), 6); // three labels, three buttons
        for (const QString &c : captionsMeanwhile)
            QVERIFY2(!c.contains('|'), qPrintable(c));
        QCOMPARE(w.Answers.Seen[1].Title, japanese ? OpenTitleJP : OpenTitleEN);
        QCOMPARE(w.MainWindow->windowTitle(), QString::fromUtf8("game.nds \u2014 ") + (japanese ? TitleJP : TitleEN));
        QCOMPARE(w.Text("ServerNameLbl"), japanese ? QString::fromUtf8("サーバ名") : "Server name");
        QCOMPARE(w.Items(), japanese ? ItemsJP : ItemsEN);
        // The file must exist exactly when the box was ticked: an unsaved choice may not leave
        // even an empty INI file behind.
        QCOMPARE(QFile::exists(IniFileName()), save);
        if (save)
            QVERIFY(ReadFile(IniFileName()).contains("isJP=1"));
    }

    void iniValues_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("dialog");
        QTest::newRow("0x1 is Japanese") << QByteArray("0x1") << false;
        QTest::newRow("5 is not set") << QByteArray("5") << true;
        QTest::newRow("letters are not set") << QByteArray("abc") << true;
        QTest::newRow("-1 is not set") << QByteArray("-1") << true;
        QTest::newRow("-2147483648 is not set") << QByteArray("-2147483648") << true;
    }
    // A value that counts as set goes straight to the file dialog. For the others the language
    // dialog is accepted untouched, which gives English, so the title at the end also tells the
    // two cases apart.
    void iniValues()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, dialog);
        WriteIniText("[system]\nisJP=" + value + "\n");
        Windows w;
        if (dialog)
            w.Answers.Then(DialogAnswerer::Click("BitBtn1"));
        w.Answers.Then(DialogAnswerer::ChooseFile(rom));
        QVERIFY(w.WaitForStartup());
        QCOMPARE(w.Answers.Seen.size(), dialog ? 2 : 1);
        QCOMPARE(w.Answers.Seen[0].Kind, dialog ? "SelML" : "file");
        QCOMPARE(w.MainWindow->windowTitle(), QString::fromUtf8("game.nds \u2014 ") + (dialog ? TitleEN : TitleJP));
    }

    void cancellingADialogQuits_data()
    {
        QTest::addColumn<bool>("languageDialog");
        QTest::newRow("language dialog") << true;
        QTest::newRow("file dialog") << false;
    }
    void cancellingADialogQuits()
    {
        QFETCH(bool, languageDialog);
        if (!languageDialog)
            WriteIniText("[system]\nisJP=0\n");
        Windows w;
        w.Answers.Then(languageDialog ? DialogAnswerer::Click("BitBtn2") : DialogAnswerer::Cancel());
        QVERIFY(w.WaitForStartup());
        // One dialog only: cancelling the language dialog must not be followed by the file dialog.
        QCOMPARE(w.Answers.Seen.size(), 1);
        QVERIFY(QuitRequested());
        QVERIFY(w.MainWindow->ROMFileName.isEmpty());
        QCOMPARE(w.Text("ServerNameEdt"), "");
        if (languageDialog)
            QCOMPARE(w.MainWindow->windowTitle(), TitleEN);
    }

    void latencySelection_data()
    {
        // The rows fit one rule on the level less one, taken as a signed 32-bit number: negative
        // keeps the second item, past the end selects nothing. 5 gives 4, past the four items.
        // 2147483648 gives 2147483647, also past the end. 2147483649 gives 2147483648, which as a
        // signed number is -2147483648, so the second item stays; 0 gives -1 and does the same.
        QTest::addColumn<quint32>("latency");
        QTest::addColumn<int>("selected");
        QTest::newRow("1") << 1u << 0;
        QTest::newRow("3") << 3u << 2;
        QTest::newRow("4") << 4u << 3;
        QTest::newRow("0 keeps the second") << 0u << 1;
        QTest::newRow("5 selects nothing") << 5u << -1;
        QTest::newRow("7 selects nothing") << 7u << -1;
        QTest::newRow("2^31 selects nothing") << 2147483648u << -1;
        QTest::newRow("2^31+1 keeps the second") << 2147483649u << 1;
        QTest::newRow("2^32-1 keeps the second") << 4294967295u << 1;
    }
    void latencySelection()
    {
        QFETCH(quint32, latency);
        QFETCH(int, selected);
        WriteIniText("[system]\nisJP=0\n");
        QVERIFY(WriteFile(rom, MakeRom("host", 1, latency)));
        Windows w;
        w.Answers.Then(DialogAnswerer::ChooseFile(rom));
        QVERIFY(w.WaitForStartup());
        QCOMPARE(w.Items(), ItemsEN);
        QCOMPARE(w.Selected(), selected);
        // A level outside the list brings up no message; the file dialog is the only one seen.
        QCOMPARE(w.Answers.Seen.size(), 1);
    }

    void nameAndPortAsStored()
    {
        WriteIniText("[system]\nisJP=0\n");
        // All 128 characters must come back uncut. The port is the largest unsigned 32-bit value,
        // which would show as -1 if it were read as signed, and it is shown as stored although no
        // network port goes beyond 65535.
        const QByteArray name128(128, 'n');
        QVERIFY(WriteFile(rom, MakeRom(name128, 4294967295u, 1)));
        Windows w;
        w.Answers.Then(DialogAnswerer::ChooseFile(rom));
        QVERIFY(w.WaitForStartup());
        QCOMPARE(w.Text("ServerNameEdt"), QString::fromLatin1(name128));
        QCOMPARE(w.Text("ServerPortEdt"), "4294967295");
    }

    // The same box for a file without the block whenever it comes: an error,
    // at the first open as after Ctrl+O or a drop (laterOpenThatFailsKeepsTheRom).
    void missingMarkerQuits_data()
    {
        QTest::addColumn<int>("language");
        QTest::newRow("English") << 0;
        QTest::newRow("Japanese") << 1;
    }
    void missingMarkerQuits()
    {
        QFETCH(int, language);
        WriteIniText(language ? "[system]\nisJP=1\n" : "[system]\nisJP=0\n");
        QVERIFY(WriteFile(rom, MakeFiller(5000, 'a')));
        Windows w;
        w.Answers.Then(DialogAnswerer::ChooseFile(rom));
        w.Answers.Then(DialogAnswerer::Ok());
        QVERIFY(w.WaitForStartup());
        QCOMPARE(w.Answers.Seen.size(), 2);
        QCOMPARE(w.Answers.Seen[1].Kind, "error");
        QCOMPARE(w.Answers.Seen[1].Text,
                 language ? QString::fromUtf8("致命的なエラー! NetworkSettingIDが見つかりませんでした。")
                          : QString("Fatal error! can not found NetworkSettingID."));
        QCOMPARE(w.Answers.Seen[1].Title, language ? TitleJP : TitleEN);
        QVERIFY(QuitRequested());
        // The sequence still ran to its end with the untouched block.
        QCOMPARE(w.Text("ServerNameEdt"), "");
        // The port reads "0" and the list is filled, because the fields were still set from the
        // block. After a read error they stay empty, as failedReadLeavesTheFieldsEmpty checks.
        QCOMPARE(w.Text("ServerPortEdt"), "0");
        QCOMPARE(w.Items(), language ? ItemsJP : ItemsEN);
        QCOMPARE(w.Selected(), 1);
    }

    // The title is in the language in force once it is settled: behind the
    // first file dialog, and after a first open that fails for another
    // reason than a missing block (which shows no ROM's name).
    void titleInTheLanguageFromTheFirstDialog_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<bool>("readable");
        QTest::newRow("Japanese, read") << 1 << true;
        QTest::newRow("Japanese, no such file") << 1 << false;
        QTest::newRow("English, no such file") << 0 << false;
    }
    void titleInTheLanguageFromTheFirstDialog()
    {
        QFETCH(int, language);
        QFETCH(bool, readable);
        WriteIniText(language ? "[system]\nisJP=1\n" : "[system]\nisJP=0\n");
        // No test creates gone.nds in the shared folder, so the unreadable rows fail on a file
        // that does not exist.
        const QString path = readable ? rom : dir.filePath("gone.nds");
        const QString title = language ? TitleJP : TitleEN;
        Windows w;
        w.Answers.Then(DialogAnswerer::ChooseFile(path));
        if (!readable)
            w.Answers.Then(DialogAnswerer::Ok());
        QVERIFY(w.WaitForStartup() && w.WaitForDialogs());
        QCOMPARE(w.Answers.Seen.size(), readable ? 1 : 2);
        QCOMPARE(w.Answers.Seen[0].Kind, "file");
        // MainTitle is the main window's title at the moment the dialog was seen, and Title is the
        // dialog's own. Looking at the title only after the start-up would not show that it was
        // already right behind the dialog.
        QCOMPARE(w.Answers.Seen[0].MainTitle, title);
        if (!readable) {
            QCOMPARE(w.Answers.Seen[1].Kind, "error");
            QCOMPARE(w.Answers.Seen[1].MainTitle, title);
        }
        QCOMPARE(w.MainWindow->windowTitle(), readable ? QString::fromUtf8("game.nds \u2014 ") + title : title);
    }

    void failedReadLeavesTheFieldsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: the file does not exist
        QTest::addColumn<QString>("reason");
        QTest::newRow("block cut short") << MakeFiller(40, 'a') + MakeBlock("host", 1, 1).left(100)
                                         << "Stream read error";
        QTest::newRow("typed name that does not exist") << QByteArray() << NoSuchFile();
        // QByteArray("") is empty but not null, so this row writes a file of no bytes, while the
        // row before it writes none at all.
        QTest::newRow("empty file") << QByteArray("") << "empty";
    }
    void failedReadLeavesTheFieldsEmpty()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        WriteIniText("[system]\nisJP=0\n");
        // The name for the row without a file is one that no row writes; bad.nds is written anew
        // by each of the others.
        const QString path = dir.filePath(content.isNull() ? "typed-new-name.nds" : "bad.nds");
        if (!content.isNull())
            QVERIFY(WriteFile(path, content));
        Windows w;
        w.Answers.Then(DialogAnswerer::ChooseFile(path));
        w.Answers.Then(DialogAnswerer::Ok());
        QVERIFY(w.WaitForStartup());
        QCOMPARE(w.Answers.Seen.size(), 2);
        QCOMPARE(w.Answers.Seen[1].Kind, "error");
        QVERIFY2(w.Answers.Seen[1].Text.contains(QDir::toNativeSeparators(path)) &&
                     w.Answers.Seen[1].Text.contains(reason),
                 qPrintable(w.Answers.Seen[1].Text));
        // The name chosen is kept even though nothing could be read from it.
        QCOMPARE(w.MainWindow->ROMFileName, QDir::toNativeSeparators(path));
        QCOMPARE(w.Text("ServerNameEdt"), "");
        QCOMPARE(w.Text("ServerPortEdt"), "");
        QCOMPARE(w.Items(), QStringList());
        // Unlike a file without the block, a failed read does not end the program: the window
        // stays open so that another ROM can be chosen.
        QVERIFY(!QuitRequested());
        QVERIFY(w.MainWindow->isVisible());
        // Apply disabled: its mnemonic, and a letter no caption has, type
        // nothing into a field; the plain letter does.
        for (const char *field : {"ServerNameEdt", "ServerPortEdt"}) {
            auto *edit = w.Get<QLineEdit>(field);
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_A, Qt::AltModifier);
            QTest::keyClick(edit, Qt::Key_Z, Qt::AltModifier);
            QTest::keyClick(edit, Qt::Key_Z, Qt::AltModifier | Qt::ShiftModifier);
            QCOMPARE(edit->text(), QString());
            // A digit, because the same key is tried in the port field as well. It also shows that
            // the field does take keys, without which the empty text above would prove nothing.
            QTest::keyClick(edit, Qt::Key_7);
            QCOMPARE(edit->text(), QString("7"));
        }
        // AltGr, which Windows gives as Ctrl+Alt, still types its character.
        auto *name = w.Get<QLineEdit>("ServerNameEdt");
        name->setFocus();
        // The character is given outright, since a plain key click would derive its text from the
        // key. The "7" typed in the loop is still in the field, so the result is "7" followed by
        // the euro sign.
        QTest::sendKeyEvent(QTest::Click, name, Qt::Key_E, QString::fromUtf8("\u20AC"),
                            Qt::AltModifier | Qt::ControlModifier);
        QCOMPARE(name->text(), QString::fromUtf8("7\u20AC"));
    }

    void typedNameWithoutSuffixGetsNds()
    {
        WriteIniText("[system]\nisJP=0\n");
        Windows w;
        // The dialog's default suffix turns "game" into game.nds, the file init wrote. Without it
        // the open would fail, as no file is named just "game".
        w.Answers.Then(DialogAnswerer::ChooseFile(dir.filePath("game")));
        QVERIFY(w.WaitForStartup());
        QCOMPARE(w.MainWindow->ROMFileName, QDir::toNativeSeparators(rom));
        QCOMPARE(w.Text("ServerNameEdt"), "ds.example.org");
    }

    // "Open with" and a double click in the file manager: the ROM comes on
    // the command line, as bytes, and no file dialog is shown. The language
    // dialog still comes first when no language is in force.
    // The file dialog opens in the folder kept in the INI file beside the
    // language: the folder of the ROM chosen last.
    void fileDialogOpensWhereTheLastRomWas()
    {
        QVERIFY(QDir(dir.path()).mkpath("sub") && QDir(dir.path()).mkpath("other"));
        const QString inSub = dir.filePath("sub/game.nds");
        QVERIFY(WriteFile(inSub, MakeRom("ds.example.org", 5000, 3)));
        WriteIniText("[system]\nisJP=0\n");
        QString opened;
        // Notes the folder the dialog opened in before choosing, as choosing may move the dialog
        // elsewhere. Both runs use it, so "opened" holds the folder of the latest one.
        auto noteFolderAndChoose = [&](QWidget *d) {
            opened = qobject_cast<QFileDialog *>(d)->directory().absolutePath();
            DialogAnswerer::ChooseFile(inSub)(d);
        };
        {
            // The inner block ends the first window before the INI file is read and the second
            // window is made, as two runs of the program would.
            Windows w;
            w.Answers.Then(noteFolderAndChoose);
            QVERIFY(w.WaitForStartup());
        }
        // Writing the folder must leave the language that was already in the file.
        QVERIFY(ReadFile(IniFileName()).contains("isJP=0"));
        QCOMPARE(QSettings(IniFileName(), QSettings::IniFormat).value("files/lastFolder").toString(),
                 QFileInfo(inSub).absolutePath());
        // What the INI file says is where the next run opens (Qt itself
        // remembers only the folder it saw last).
        WriteIniText("[system]\nisJP=0\n[files]\nlastFolder=" + QFile::encodeName(dir.filePath("other")) + "\n");
        // Clears any quit request left from the first window, so that the second run starts as a
        // fresh one would.
        ResetQuitRequest();
        Windows w;
        w.Answers.Then(noteFolderAndChoose);
        QVERIFY(w.WaitForStartup());
        QCOMPARE(opened, dir.filePath("other"));
    }

    void romOnTheCommandLine_data()
    {
        QTest::addColumn<bool>("languageSet");
        QTest::newRow("language in force") << true;
        QTest::newRow("language asked first") << false;
    }
    void romOnTheCommandLine()
    {
        QFETCH(bool, languageSet);
#ifdef Q_OS_WIN
        QSKIP("names are UTF-16 on Windows: tst_windows passes them");
#endif
        // The two 0xE9 bytes are not valid UTF-8, so where file names are UTF-8 a QString could
        // not carry this name and give the same bytes back. That is why the path stays a
        // QByteArray throughout.
        const QByteArray latin1 = QFile::encodeName(dir.path()) + "/\xe9t\xe9.nds";
        {
            // Written with the C library, which takes the bytes as they are; the helper used
            // elsewhere is given a QString. The inner block keeps the file handle and the data out
            // of the rest of the test.
            FILE *f = std::fopen(latin1.constData(), "wb");
            QVERIFY(f);
            const QByteArray data = MakeRom("latin1.example.org", 6000, 1);
            QCOMPARE(std::fwrite(data.constData(), 1, size_t(data.size()), f), size_t(data.size()));
            std::fclose(f);
        }
        if (languageSet)
            WriteIniText("[system]\nisJP=0\n");
        Windows w;
        w.MainWindow->CommandLineROM = latin1;
        if (!languageSet)
            w.Answers.Then(DialogAnswerer::Click("BitBtn1"));
        QVERIFY(w.WaitForStartup());
        QVERIFY(w.WaitForDialogs());
        // No file dialog in either row: nothing is seen when the language is set, and only the
        // language dialog when it is not.
        QCOMPARE(w.Answers.Seen.size(), languageSet ? 0 : 1);
        if (!languageSet)
            QCOMPARE(w.Answers.Seen[0].Kind, "SelML");
        QVERIFY(w.MainWindow->SettingRead);
        // Compares the bytes themselves, which shows that the name went through unchanged. The
        // check before it keeps a failed read from being followed through a null pointer.
        QCOMPARE(w.MainWindow->SettingRead->NativePath, latin1);
        QCOMPARE(w.Text("ServerNameEdt"), "latin1.example.org");
        QCOMPARE(w.Text("ServerPortEdt"), "6000");
        QVERIFY(!QuitRequested());
        ::unlink(latin1.constData());
    }
};

QTEST_MAIN(TestMainWin)
#include "tst_mainwin.moc"
