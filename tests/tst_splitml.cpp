/*
 * Tests how the display language is chosen, stored and applied: code 0 picks the English half of a
 * text such as "Apply|適用", code 1 the Japanese half. The language lives in two globals, MLType and
 * MLTypeSet, which loading fills from isJP in the INI file's [system] section and saving writes
 * back. The test functions share these globals, the file, the recorded messages and the quit
 * request, so init() resets them before each run. Fatal errors are observed through ShownMessages
 * and QuitRequested(), a failed save as a thrown EAppError.
 */
#include "RecordingShell.h"
#include "AppError.h"
#include "IniFile.h"
#include "Shell.h"
#include "_SplitML.h"
#include "ShellGui.h" // SetMLCaption
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QLabel>
#include <QtTest>

// The INI file beside this test program plays the part of SettingTool.ini.
class TestSplitML : public QObject {
    Q_OBJECT

    static void WriteIni(const QByteArray &content)
    {
        QFile f(IniFileName());
        // On failure QVERIFY leaves only this helper: the test is marked as failed, but the
        // calling test function runs on.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        // QSettings re-reads a file whose size or time changed; rewrites
        // within one millisecond need a distinct time.
        f.flush();
        // The count lives on across test functions, so the first rewrite is stamped one second
        // ahead, the second two, and so on. The flush comes before the stamp because a buffered
        // write at closing would change the time again.
        static int tick = 0;
        f.setFileTime(QDateTime::currentDateTime().addSecs(++tick), QFileDevice::FileModificationTime);
    }
    static QByteArray ReadIni()
    {
        QFile f(IniFileName());
        // A file that cannot be opened reads as empty, so a contains() check on it fails.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    // Qt Test calls this before each test function and again before each data row.
    void init()
    {
        QFile::remove(IniFileName());
        // 2 stands for no language. It differs from both valid codes, so a test that expects 0
        // afterwards proves that the load really wrote the variable.
        MLType = 2;
        MLTypeSet = false;
        ShownMessages.clear();
        ResetQuitRequest();
    }
    void cleanupTestCase() { QFile::remove(IniFileName()); }

    void iniPathIsBesideTheProgram()
    {
        QCOMPARE(IniFileName(), QCoreApplication::applicationDirPath() + "/tst_splitml.ini");
    }

    // An installed copy keeps its INI file in the user's settings, also when
    // the one who runs it (root) could write the program's folder: the
    // folders of the package manager and the prefix the build is for.
    void installedCopyNeverKeepsItBeside_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("beside");
#ifndef Q_OS_WIN // a Windows copy is installed into the user's own folder
        QTest::newRow("/usr/bin") << "/usr/bin" << false;
        QTest::newRow("/usr/games") << "/usr/games" << false;
        QTest::newRow("the build's prefix") << SETTINGTOOL_INSTALL_BINDIR << false;
#endif
        QTest::newRow("a portable copy (this folder)") << QCoreApplication::applicationDirPath() << true;
    }
    void installedCopyNeverKeepsItBeside()
    {
        QFETCH(QString, folder);
        QFETCH(bool, beside);
        // The folder is made if missing, so that a row expecting the user's settings is not
        // decided merely by the folder's absence.
        if (!QFileInfo(folder).isDir())
            QVERIFY(QDir().mkpath(folder));
        const QString ini = IniFileNameFor(folder + "/SettingTool");
        QCOMPARE(ini,
                 beside ? folder + "/SettingTool.ini"
                        : QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/SettingTool.ini");
    }

    void loadFromIni_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("set");
        QTest::addColumn<int>("type");
        // A null array means that no file is written at all. The expected type is still 0, not the
        // 2 from init(): a load that finds nothing usable resets the code.
        QTest::newRow("no file") << QByteArray() << false << 0;
        QTest::newRow("0") << QByteArray("[system]\nisJP=0\n") << true << 0;
        QTest::newRow("1") << QByteArray("[system]\nisJP=1\n") << true << 1;
        QTest::newRow("0x1 is hexadecimal") << QByteArray("[system]\nisJP=0x1\n") << true << 1;
        QTest::newRow("$1") << QByteArray("[system]\nisJP=$1\n") << true << 1;
        QTest::newRow("5 is not a language") << QByteArray("[system]\nisJP=5\n") << false << 0;
        QTest::newRow("letters") << QByteArray("[system]\nisJP=yes\n") << false << 0;
        QTest::newRow("-1 is not a language") << QByteArray("[system]\nisJP=-1\n") << false << 0;
        // The lowest 32-bit integer, the far edge of the range check.
        QTest::newRow("-2147483648 is not a language") << QByteArray("[system]\nisJP=-2147483648\n") << false << 0;
        QTest::newRow("other section") << QByteArray("[other]\nisJP=1\n") << false << 0;
        QTest::newRow("blanks around") << QByteArray("[system]\nisJP =  1  \n") << true << 1;
    }
    void loadFromIni()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, set);
        QFETCH(int, type);
        if (!ini.isNull())
            WriteIni(ini);
        // This call must come first, as it is what loads the file; MLType would still be 2 before
        // it. The flag is then read from the variable, because a repeated load with nothing stored
        // would set it.
        QCOMPARE(IsMLTypeSet(), set);
        QCOMPARE(MLType, type);
        QCOMPARE(MLTypeSet, set);
        // An unusable value is passed over silently; it is not a fatal error.
        QVERIFY(ShownMessages.isEmpty());
    }

    void secondLoadReadsWithZeroDefault()
    {
        // Nothing stored: the first load resets the code to 0 and leaves it
        // unset; the second reads with 0 as its default and so sets English.
        LoadMLType();
        QCOMPARE(MLType, 0);
        QVERIFY(!MLTypeSet);
        LoadMLType();
        QCOMPARE(MLType, 0);
        QVERIFY(MLTypeSet);
    }

    void loadDoesNothingOnceSet()
    {
        SetMLType(1);
        // The file disagrees with the language in force, so a load that read it would turn the 1
        // into 0.
        WriteIni("[system]\nisJP=0\n");
        LoadMLType();
        QCOMPARE(MLType, 1);
    }

    void setMLType_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("set");
        QTest::newRow("0") << 0 << 0 << true;
        QTest::newRow("1") << 1 << 1 << true;
        QTest::newRow("2") << 2 << 0 << false;
        // Setting accepts a negative code that loading would reject; GetMLStr is what reports such
        // a code later.
        QTest::newRow("-3") << -3 << -3 << true;
    }
    void setMLType()
    {
        QFETCH(int, code);
        QFETCH(int, type);
        QFETCH(bool, set);
        SetMLType(code);
        QCOMPARE(MLType, type);
        QCOMPARE(MLTypeSet, set);
        // Setting changes memory only; the file appears when the language is saved.
        QVERIFY(!QFile::exists(IniFileName()));
    }

    void getMLStr_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("message");
        QTest::newRow("en") << 0 << "Apply|適用"
                            << "Apply"
                            << "";
        QTest::newRow("jp") << 1 << "Apply|適用" << QString::fromUtf8("適用") << "";
        QTest::newRow("en two separators") << 0 << "A|B|C"
                                           << "A"
                                           << "";
        // The text is split at its first separator: Japanese gets everything after it, "B|C",
        // while English gets "A".
        QTest::newRow("jp two separators") << 1 << "A|B|C"
                                           << "B|C"
                                           << "";
        // An empty half is a valid result. Only the message and the quit request tell it from the
        // empty string returned on an error.
        QTest::newRow("en leading separator") << 0 << "|B"
                                              << ""
                                              << "";
        QTest::newRow("jp trailing separator") << 1 << "A|"
                                               << ""
                                               << "";
        QTest::newRow("no separator") << 0 << "Apply"
                                      << ""
                                      << "FatalError: GetMLStr(Apply); is not sepchar.";
        QTest::newRow("code -1") << -1 << "A|B"
                                 << ""
                                 << "FatalError: MLType=-1 is not defined.";
        // The separator check comes before the check of the code.
        QTest::newRow("code -1 and no separator") << -1 << "AB"
                                                  << ""
                                                  << "FatalError: GetMLStr(AB); is not sepchar.";
    }
    void getMLStr()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(QString, result);
        QFETCH(QString, message);
        SetMLType(type);
        QCOMPARE(GetMLStr(text), result);
        QCOMPARE(ShownMessages, message.isEmpty() ? QStringList() : QStringList{message});
        // A fatal error requests the quit and still returns to its caller, so code after GetMLStr
        // goes on with an empty string.
        QCOMPARE(QuitRequested(), !message.isEmpty());
    }

    void getMLStrWithoutLanguageIsFatal()
    {
        // Nothing stored: the language check fails first, even for a text
        // without separator.
        QCOMPARE(GetMLStr("no separator"), QString());
        QCOMPARE(ShownMessages, QStringList{"FatalError: MLType no set."});
        QVERIFY(QuitRequested());
    }

    void setMLCaptionTranslatesOnce()
    {
        SetMLType(1);
        QLabel label(QString::fromUtf8("Server name|サーバ名"));
        SetMLCaption(&label);
        QCOMPARE(label.text(), QString::fromUtf8("サーバ名"));
        // The first call replaced the caption with its Japanese half, which has no separator left.
        // A second call is therefore fatal and empties the label, so a caption may be translated
        // only once.
        SetMLCaption(&label);
        QCOMPARE(label.text(), QString());
        QCOMPARE(ShownMessages, QStringList{QString::fromUtf8("FatalError: GetMLStr(サーバ名); is not sepchar.")});
    }

    void saveWritesDecimal()
    {
        SetMLType(1);
        SaveMLTypeChecked();
        QVERIFY(ReadIni().contains("[system]"));
        QVERIFY(ReadIni().contains("isJP=1"));
        // Back to the unset state, so that the 1 expected below can come only from the file.
        MLType = 2;
        MLTypeSet = false;
        QVERIFY(IsMLTypeSet());
        QCOMPARE(MLType, 1);
    }

    void saveKeepsOtherEntries()
    {
        WriteIni("[other]\nkeep=yes\n");
        SetMLType(0);
        SaveMLType();
        QVERIFY(ReadIni().contains("keep=yes"));
        QVERIFY(ReadIni().contains("isJP=0"));
    }

    void saveWithoutLanguage()
    {
        // With no language set, the plain save does nothing and stays silent; the checked one
        // reports the fatal error. The single message compared below covers both calls.
        SaveMLType();
        QVERIFY(!QFile::exists(IniFileName()));
        SaveMLTypeChecked();
        QCOMPARE(ShownMessages, QStringList{"FatalError: MLType no set."});
        QVERIFY(QuitRequested());
        QVERIFY(!QFile::exists(IniFileName()));
    }

    void failedSaveNamesTheFile()
    {
        // A directory in the INI file's place makes the write fail for root too.
        QVERIFY(QDir().mkpath(IniFileName()));
        SetMLType(1);
        try {
            SaveMLType();
            // QFAIL returns from the function at once, so the directory has to go first. The
            // QFile::remove in init() deletes files, not directories, and would leave it in the
            // way of later tests.
            QDir().rmdir(IniFileName());
            QFAIL("no error");
        } catch (const EAppError &e) {
            QVERIFY2(FaultMessage(e.Fault).contains(IniFileName()), qPrintable(FaultMessage(e.Fault)));
        }
        QDir().rmdir(IniFileName());
        QCOMPARE(MLType, 1); // still in force
    }
};

// Creates the application object that QLabel and applicationDirPath() need. The moc output is
// included below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestSplitML)
#include "tst_splitml.moc"
