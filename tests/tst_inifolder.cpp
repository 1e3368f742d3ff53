// Where the language choice lives for a copy of the program in a folder the
// user cannot write, as when installed under /usr. Runs as an ordinary user:
// started as root, it gives root up first, since root may write anywhere.
#include "RomFixture.h"
#include "WindowFixture.h"
#include <QCheckBox>
#include <QMessageBox>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

class TestIniFolder : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString program, config;

    void ChooseInDialog(bool japanese)
    {
        TSelML d;
        d.findChild<QRadioButton *>(japanese ? "JPRadioBtn" : "ENRadioBtn")->setChecked(true);
        d.findChild<QCheckBox *>("SaveChk")->setChecked(true);
        // The caption names the file as ever.
        QCOMPARE(d.findChild<QCheckBox *>("SaveChk")->text(), "The language setting is &saved to SettingTool.ini.");
        QTimer::singleShot(0, &d, [&] { QTest::mouseClick(d.findChild<QPushButton *>("BitBtn1"), Qt::LeftButton); });
        // A box the dialog opens (a write error) is answered and noted, so
        // that a failure shows at once rather than waiting on nobody.
        QStringList stray;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, &d, [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                    stray << box->text();
                    box->done(QMessageBox::Ok);
                }
        });
        answer.start(20);
        QCOMPARE(d.exec(), int(QDialog::Accepted));
        answer.stop();
        QVERIFY2(stray.isEmpty(), qPrintable(stray.join('\n')));
    }

private slots:
    void initTestCase()
    {
        InstallFontSubstitutes();
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(dir.filePath("usr/bin")));
        program = dir.filePath("usr/bin/SettingTool");
        config = dir.filePath("config");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        IniProgramPath = program;
    }
    void init()
    {
        ResetProgramState();
        ::chmod(QFile::encodeName(dir.filePath("usr/bin")).constData(), 0755);
        QFile::remove(dir.filePath("usr/bin/SettingTool.ini"));
        QDir(config).removeRecursively();
    }

    void readOnlyFolderKeepsTheChoiceInTheUsersConfiguration()
    {
        QVERIFY(::chmod(QFile::encodeName(dir.filePath("usr/bin")).constData(), 0555) == 0);
        QVERIFY(!IsMLTypeSet());
        ChooseInDialog(true);
        QVERIFY(!QuitRequested()); // no write error
        QVERIFY(!QFile::exists(dir.filePath("usr/bin/SettingTool.ini")));
        QSettings stored(config + "/SettingTool.ini", QSettings::IniFormat);
        QCOMPARE(stored.value("system/isJP").toString(), "1");
        // The next start finds it.
        MLType = 2;
        MLTypeSet = false;
        QVERIFY(IsMLTypeSet());
        QCOMPARE(MLType, 1);
    }

    void iniBesideTheProgramComesFirst()
    {
        QVERIFY(WriteFile(dir.filePath("usr/bin/SettingTool.ini"), "[system]\nisJP=0\n"));
        QVERIFY(QDir().mkpath(config));
        QVERIFY(WriteFile(config + "/SettingTool.ini", "[system]\nisJP=1\n"));
        QVERIFY(::chmod(QFile::encodeName(dir.filePath("usr/bin")).constData(), 0555) == 0);
        QCOMPARE(IniFileName(), dir.filePath("usr/bin/SettingTool.ini"));
        QVERIFY(IsMLTypeSet());
        QCOMPARE(MLType, 0);
    }

    void writableFolderKeepsItBesideTheProgram()
    {
        QCOMPARE(IniFileName(), dir.filePath("usr/bin/SettingTool.ini"));
        ChooseInDialog(false);
        QVERIFY(QFile::exists(dir.filePath("usr/bin/SettingTool.ini")));
        QVERIFY(!QFile::exists(config + "/SettingTool.ini"));
    }

    void cleanupTestCase()
    {
        ::chmod(QFile::encodeName(dir.filePath("usr/bin")).constData(), 0755);
        ResetProgramState();
    }
};

int main(int argc, char *argv[])
{
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        std::fprintf(stderr, "cannot give up root\n");
        return 1;
    }
    // The test's own temporary folder is the ordinary user's.
    qputenv("TMPDIR", "/tmp");
    QApplication app(argc, argv);
    TestIniFolder test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_inifolder.moc"
