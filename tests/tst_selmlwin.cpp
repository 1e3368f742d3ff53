// The language dialog on its own.
#include "WindowFixture.h"
#include <QCheckBox>
#include <QDir>
#include <QRadioButton>

// Drives the language dialog TSelML through its widgets and checks what the user sees and what the
// program keeps afterwards. Layout and label tests work on the dialog directly. The keyboard tests
// show it and wait until it is active, and the others run exec() with the answers queued
// beforehand. Outcomes are read from the dialog result, the globals MLType and MLTypeSet, and
// whether the INI file exists. Those outlive a dialog, so state is reset before each test.
class TestSelMLWin : public QObject {
    Q_OBJECT

    static QCheckBox *SaveChk(TSelML &d) { return d.findChild<QCheckBox *>("SaveChk"); }
    static QLabel *Label3(TSelML &d) { return d.findChild<QLabel *>("Label3"); }

private slots:
    void initTestCase() { InstallFontSubstitutes(); }
    // Qt Test calls this before every test function and every data row, so no row starts with the
    // language or INI file of the one before. cancelChangesNothing counts on starting with MLType
    // 2, MLTypeSet false and no INI file.
    void init() { ResetProgramState(); }
    void cleanupTestCase() { ResetProgramState(); }

    void description()
    {
        TSelML d;
        QCOMPARE(d.windowTitle(), "Select Language");
        QCOMPARE(d.size(), QSize(311, 175));
        // Equal minimum and maximum sizes mean the user can't resize the dialog.
        QCOMPARE(d.minimumSize(), d.maximumSize());
        QCOMPARE(d.font().pixelSize(), 12);
        // The INI file's bare name in both captions.
        const QString ini = QFileInfo(IniFileName()).fileName();
        // Checked before the captions, which are built from the same name: an empty name could
        // otherwise match on both sides.
        QVERIFY(ini.startsWith("tst_selmlwin") && ini.endsWith(".ini"));
        QCOMPARE(SaveChk(d)->text(), "The language setting is &saved to " + ini + ".");
        QCOMPARE(Label3(d)->text(), QString::fromUtf8("言語設定を") + ini + QString::fromUtf8("に保存する。"));
        QVERIFY(d.findChild<QRadioButton *>("ENRadioBtn")->isChecked());
        QVERIFY(!SaveChk(d)->isChecked());
        QVERIFY(d.findChild<QPushButton *>("BitBtn1")->isDefault());
        QCOMPARE(TabOrder(d.findChild<QWidget *>("ENRadioBtn"), 5),
                 QStringList({"ENRadioBtn", "JPRadioBtn", "SaveChk", "BitBtn1", "BitBtn2"}));
    }

    void label3TogglesTheCheckBox()
    {
        TSelML d;
        d.show();
        QTest::mouseClick(Label3(d), Qt::LeftButton);
        QVERIFY(SaveChk(d)->isChecked());
        QTest::mouseClick(Label3(d), Qt::LeftButton);
        QVERIFY(!SaveChk(d)->isChecked());
        // A double click as the window system delivers it: the first click,
        // then the double click, each toggle once.
        QTest::mousePress(Label3(d), Qt::LeftButton);
        // The box starts unchecked here, so the first click checks it and the double click has to
        // clear it again.
        QTest::mouseRelease(Label3(d), Qt::LeftButton);
        QTest::mousePress(Label3(d), Qt::LeftButton);
        QTest::mouseDClick(Label3(d), Qt::LeftButton);
        QTest::mouseRelease(Label3(d), Qt::LeftButton);
        QVERIFY(!SaveChk(d)->isChecked());
        // A double click event with no click before it still has to toggle once, from unchecked to
        // checked.
        QTest::mouseDClick(Label3(d), Qt::LeftButton);
        QVERIFY(SaveChk(d)->isChecked());
    }

    // By keyboard alone: Alt and the underlined letter chooses, checks and answers.
    void mnemonics_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("Alt+J, Alt+S, Alt+O") << true;
        QTest::newRow("Alt+J, Alt+S, Alt+C") << false;
    }
    void mnemonics()
    {
        QFETCH(bool, ok);
        TSelML d;
        d.show();
        d.activateWindow();
        // Shortcuts are matched only in the active window, so keys sent earlier could be lost.
        QVERIFY(QTest::qWaitForWindowActive(&d));
        QTest::keyClick(&d, Qt::Key_J, Qt::AltModifier);
        // Polls while events are processed, since the button may react a little after the key.
        QTRY_VERIFY(d.findChild<QRadioButton *>("JPRadioBtn")->isChecked());
        QTest::keyClick(&d, Qt::Key_S, Qt::AltModifier);
        QTRY_VERIFY(SaveChk(d)->isChecked());
        QTest::keyClick(&d, Qt::Key_E, Qt::AltModifier);
        QTRY_VERIFY(d.findChild<QRadioButton *>("ENRadioBtn")->isChecked());
        QTest::keyClick(&d, ok ? Qt::Key_O : Qt::Key_C, Qt::AltModifier);
        QTRY_VERIFY(!d.isVisible());
        QCOMPARE(d.result(), ok ? int(QDialog::Accepted) : int(QDialog::Rejected));
    }

    // However fast the keys come, what OK takes is what the dialog shows:
    // Enter straight after Alt and a letter, with no time between.
    void fastKeysTakeTheChoiceShown_data()
    {
        QTest::addColumn<QList<int>>("keys"); // letters pressed with Alt, then Enter
        // 0 is English and 1 Japanese; 2 is the value MLType has before the dialog, so here it
        // marks a cancelled row.
        QTest::addColumn<int>("language");
        QTest::addColumn<bool>("saved");
        QTest::newRow("Alt+J, Enter") << QList<int>{Qt::Key_J} << 1 << false;
        QTest::newRow("Alt+J, Alt+S, Enter") << QList<int>{Qt::Key_J, Qt::Key_S} << 1 << true;
        // The last choice wins: Alt+J selects 1, Alt+E goes back to 0, and Enter must take 0.
        QTest::newRow("Alt+J, Alt+E, Enter") << QList<int>{Qt::Key_J, Qt::Key_E} << 0 << false;
        // Cancel's caption has no mark; its Alt+C is as quick.
        QTest::newRow("Alt+J, Alt+C, Enter") << QList<int>{Qt::Key_J, Qt::Key_C} << 2 << false;
    }
    void fastKeysTakeTheChoiceShown()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, language);
        QFETCH(bool, saved);
        TSelML d;
        d.show();
        d.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        // Unlike in mnemonics(), nothing waits for a key's effect before the next one is sent.
        for (int key : keys)
            QTest::keyClick(&d, Qt::Key(key), Qt::AltModifier);
        // Alt+C may already have closed the dialog, and then there may be no focus widget to send
        // Enter to.
        if (d.isVisible())
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!d.isVisible());
        QCOMPARE(d.result(), language == 2 ? int(QDialog::Rejected) : int(QDialog::Accepted));
        QCOMPARE(MLType, language);
        QCOMPARE(QFile::exists(IniFileName()), saved);
    }

    void okSetsTheLanguage_data()
    {
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("English") << false << false << false;
        QTest::newRow("Japanese, saved") << true << true << false;
        QTest::newRow("English, saved, Enter") << false << true << true;
    }
    void okSetsTheLanguage()
    {
        QFETCH(bool, japanese);
        QFETCH(bool, save);
        QFETCH(bool, byEnter);
        TSelML d;
        DialogAnswerer answers;
        // exec() blocks until the dialog closes, so the clicks are queued first and run from
        // inside it.
        answers.Then([&](QWidget *w) {
            if (japanese)
                QTest::mouseClick(w->findChild<QRadioButton *>("JPRadioBtn"), Qt::LeftButton);
            if (save)
                QTest::mouseClick(Label3(d), Qt::LeftButton);
            if (byEnter)
                QTest::keyClick(w, Qt::Key_Return);
            else
                QTest::mouseClick(w->findChild<QPushButton *>("BitBtn1"), Qt::LeftButton);
        });
        QCOMPARE(d.exec(), int(QDialog::Accepted));
        QCOMPARE(MLType, japanese ? 1 : 0);
        QVERIFY(MLTypeSet);
        QCOMPARE(QFile::exists(IniFileName()), save);
        if (save) {
            // Overwrites both globals, so the right language can only come back through
            // IsMLTypeSet() reading what was saved. For the Japanese row MLType goes from 1 to 2
            // and must return to 1.
            MLType = 2;
            MLTypeSet = false;
            QVERIFY(IsMLTypeSet());
            QCOMPARE(MLType, japanese ? 1 : 0);
        }
    }

    void cancelChangesNothing_data()
    {
        QTest::addColumn<bool>("byEsc");
        QTest::newRow("button") << false;
        QTest::newRow("Esc") << true;
    }
    void cancelChangesNothing()
    {
        QFETCH(bool, byEsc);
        TSelML d;
        DialogAnswerer answers;
        answers.Then([&](QWidget *w) {
            // Changes both the language and the save box, so that cancelling has something to
            // discard.
            QTest::mouseClick(w->findChild<QRadioButton *>("JPRadioBtn"), Qt::LeftButton);
            QTest::mouseClick(SaveChk(d), Qt::LeftButton);
            if (byEsc)
                QTest::keyClick(w, Qt::Key_Escape);
            else
                QTest::mouseClick(w->findChild<QPushButton *>("BitBtn2"), Qt::LeftButton);
        });
        QCOMPARE(d.exec(), int(QDialog::Rejected));
        QCOMPARE(MLType, 2);
        QVERIFY(!MLTypeSet);
        QVERIFY(!QFile::exists(IniFileName()));
    }

    void failedSaveIsReportedAndStillOk()
    {
        // A directory where the INI file should be: the write fails even for root.
        QVERIFY(QDir().mkpath(IniFileName()));
        TSelML d;
        DialogAnswerer answers;
        answers.Then([&](QWidget *w) {
            QTest::mouseClick(w->findChild<QRadioButton *>("JPRadioBtn"), Qt::LeftButton);
            QTest::mouseClick(SaveChk(d), Qt::LeftButton);
            QTest::mouseClick(w->findChild<QPushButton *>("BitBtn1"), Qt::LeftButton);
        });
        // Answers the error message that follows the failed save; it is the second window, hence
        // Seen[1] below.
        answers.Then(DialogAnswerer::Ok());
        const int result = d.exec();
        // Removed before the first check, because a failing QCOMPARE returns at once and would
        // leave the directory in the way of later tests.
        QDir().rmdir(IniFileName());
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(answers.Seen.size(), 2);
        QCOMPARE(answers.Seen[1].Kind, "error");
        QVERIFY2(answers.Seen[1].Text.contains(IniFileName()), qPrintable(answers.Seen[1].Text));
        // The choice holds for the running program even though it couldn't be written.
        QCOMPARE(MLType, 1);
        QVERIFY(MLTypeSet);
    }
};

// Q_OBJECT is used in a .cpp file, so the moc output has to be included after the class.
QTEST_MAIN(TestSelMLWin)
#include "tst_selmlwin.moc"
