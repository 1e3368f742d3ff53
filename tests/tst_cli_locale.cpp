// ndsnetset's language as a script's locale chooses it, one language a
// line, the system's reason and the full stop included; and a list of
// targets that names none.
#include "CliRun.h"
#include "RomFixture.h"
#include <QJsonDocument>
#include <QtTest>
#include <clocale>

namespace {

// The rows' locale variables, each empty unless the row sets it, so that the
// developer's own never leak into a row.
QList<QByteArray> Locale(const QList<QByteArray> &set)
{
    QList<QByteArray> env{"LC_ALL=", "LC_MESSAGES=", "LC_CTYPE=", "LANG=", "LANGUAGE="};
    for (const QByteArray &s : set)
        for (QByteArray &e : env)
            if (e.left(e.indexOf('=') + 1) == s.left(s.indexOf('=') + 1))
                e = s;
    return env;
}

const QString TryEnglish = QStringLiteral("Try 'ndsnetset --help'.\n");
const QString TryJapanese = QString::fromUtf8("詳しくは'ndsnetset --help'を実行してください。\n");

} // namespace

class TestCliLocale : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString rom, missing, empty;
    QByteArray original;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        rom = dir.filePath("game.nds");
        missing = dir.filePath("missing.nds");
        empty = dir.filePath("empty.list");
        original = MakeRom("ds.example.org", 5000, 2, 700, 300);
        QVERIFY(WriteFile(rom, original));
        QVERIFY(WriteFile(empty, QByteArray()));
        // Asked of the system, not of the program under test, whose fault
        // must never pass for a missing locale: LOCPATH holds ja_JP.UTF-8
        // (ctest sets it), and the C library's Japanese messages are there.
        const locale_t japanese = ::newlocale(LC_MESSAGES_MASK, "ja_JP.UTF-8", locale_t(0));
        if (japanese)
            ::freelocale(japanese);
        if (!japanese || !QFile::exists("/usr/share/locale/ja/LC_MESSAGES/libc.mo"))
            QSKIP("no ja_JP.UTF-8 locale (LOCPATH) or no Japanese C library messages");
    }

    // gettext's rule, which the C library's reasons follow too: the first
    // of LC_ALL, LC_MESSAGES, LANG that is set names the locale; C, POSIX
    // and a locale not installed speak English and LANGUAGE is not read;
    // otherwise LANGUAGE's first language that has the texts, with C for
    // the English original. Every line is whole in one language: a job's
    // failure with the system's reason and its full stop, a usage error
    // and the line after it, a usage error that holds a system reason.
    void oneLanguageALine_data()
    {
        QTest::addColumn<QList<QByteArray>>("env");
        QTest::addColumn<bool>("japanese");
        QTest::newRow("nothing set") << Locale({}) << false;
        QTest::newRow("LANG=ja_JP.UTF-8") << Locale({"LANG=ja_JP.UTF-8"}) << true;
        QTest::newRow("LANG=C.UTF-8") << Locale({"LANG=C.UTF-8"}) << false;
        QTest::newRow("LC_ALL before LANG") << Locale({"LC_ALL=C.UTF-8", "LANG=ja_JP.UTF-8"}) << false;
        QTest::newRow("LC_ALL=ja before LANG") << Locale({"LC_ALL=ja_JP.UTF-8", "LANG=C.UTF-8"}) << true;
        QTest::newRow("LC_MESSAGES before LANG") << Locale({"LC_MESSAGES=ja_JP.UTF-8", "LANG=C.UTF-8"}) << true;
        QTest::newRow("LC_MESSAGES=C before LANG") << Locale({"LC_MESSAGES=C.UTF-8", "LANG=ja_JP.UTF-8"}) << false;
        QTest::newRow("LC_ALL before LC_MESSAGES") << Locale({"LC_ALL=C.UTF-8", "LC_MESSAGES=ja_JP.UTF-8"}) << false;
        // C.UTF-8 is not C to gettext: LANGUAGE counts there.
        QTest::newRow("LANG=C.UTF-8 LANGUAGE=ja") << Locale({"LANG=C.UTF-8", "LANGUAGE=ja"}) << true;
        QTest::newRow("LANGUAGE before LC_ALL") << Locale({"LC_ALL=C.UTF-8", "LANGUAGE=ja_JP.UTF-8"}) << true;
        QTest::newRow("LC_ALL=C LANGUAGE=ja") << Locale({"LC_ALL=C", "LANGUAGE=ja"}) << false;
        QTest::newRow("LC_ALL=POSIX LANGUAGE=ja")
            << Locale({"LC_ALL=POSIX", "LANG=ja_JP.UTF-8", "LANGUAGE=ja"}) << false;
        QTest::newRow("LANGUAGE=ja alone") << Locale({"LANGUAGE=ja"}) << false;
        // The C library has French and German; these texts have neither.
        QTest::newRow("LANGUAGE=fr:ja") << Locale({"LANG=ja_JP.UTF-8", "LANGUAGE=fr:ja"}) << true;
        QTest::newRow("LANGUAGE=de:fr") << Locale({"LANG=ja_JP.UTF-8", "LANGUAGE=de:fr"}) << false;
        QTest::newRow("LANGUAGE=fr under C.UTF-8") << Locale({"LANG=C.UTF-8", "LANGUAGE=fr"}) << false;
        QTest::newRow("LANGUAGE=en:ja") << Locale({"LANG=ja_JP.UTF-8", "LANGUAGE=en:ja"}) << true;
        QTest::newRow("LANGUAGE=en") << Locale({"LANG=ja_JP.UTF-8", "LANGUAGE=en"}) << false;
        QTest::newRow("LANGUAGE=C:ja") << Locale({"LANG=ja_JP.UTF-8", "LANGUAGE=C:ja"}) << false;
        QTest::newRow("LANGUAGE=:ja") << Locale({"LANG=C.UTF-8", "LANGUAGE=:ja"}) << true;
        QTest::newRow("LANGUAGE=de_DE:ja_JP") << Locale({"LANG=ja_JP.UTF-8", "LANGUAGE=de_DE:ja_JP"}) << true;
        // Not installed: the C library stays in C, LANGUAGE and all; so it
        // does where another category names a locale that is not.
        QTest::newRow("not installed") << Locale({"LANG=ja_JP.ISO-8859-15", "LANGUAGE=ja"}) << false;
        QTest::newRow("LC_CTYPE not installed") << Locale({"LC_CTYPE=xx_YY.UTF-8", "LANG=ja_JP.UTF-8"}) << false;
    }
    void oneLanguageALine()
    {
        QFETCH(QList<QByteArray>, env);
        QFETCH(bool, japanese);
        RunOptions o;
        o.Env = env;
        const auto ml = [&](const char *english, const char *japaneseText) {
            return japanese ? QString::fromUtf8(japaneseText) : QString::fromUtf8(english);
        };
        const QString noSuchFile = ml("No such file or directory", "そのようなファイルやディレクトリはありません");
        Result r = Run({"show", rom, missing}, o);
        QCOMPARE(r.Code, 1);
        QCOMPARE(r.Err, "ndsnetset: " + missing + ": " + noSuchFile + ml(".", "。") + "\n");
        QVERIFY2(r.Out.startsWith("file:    " + rom + "\n"), qPrintable(r.Out));
        QVERIFY2(r.Out.contains(ml("latency: 2 (80-158msec)\n", "latency: 2（80〜158ミリ秒）\n")), qPrintable(r.Out));
        r = Run({"set", rom}, o);
        QCOMPARE(r.Code, 2);
        QCOMPARE(r.Err, ml("ndsnetset: set needs --server, --server-hex, --port or --latency\n",
                           "ndsnetset: setには--server、--server-hex、--portまたは--latencyが必要です\n") +
                            (japanese ? TryJapanese : TryEnglish));
        r = Run({"show", "--files-from", missing}, o);
        QCOMPARE(r.Code, 2);
        QCOMPARE(r.Err, "ndsnetset: " + missing + ": " + noSuchFile + "\n" + (japanese ? TryJapanese : TryEnglish));
        QCOMPARE(ReadFile(rom), original);
    }

    // A reason the system gives later in the run, from a failed flush of
    // a write: in the sentence's language where gettext alone would find
    // French for it.
    void writeFailureInOneLanguage_data()
    {
        QTest::addColumn<QByteArray>("languages");
        QTest::addColumn<QString>("reason");
        QTest::newRow("English") << QByteArray("fr")
                                 << QString("Input/output error. The block as it was read was put back.");
        QTest::newRow("Japanese") << QByteArray("fr:ja")
                                  << QString::fromUtf8(
                                         "入力/出力エラーです。 読み込んだときの設定ブロックを書き戻しました。");
    }
    void writeFailureInOneLanguage()
    {
        QFETCH(QByteArray, languages);
        QFETCH(QString, reason);
        // This overload runs in the tests' own environment.
        const QByteArray saved = qgetenv("LANGUAGE"), lang = qgetenv("LANG"), all = qgetenv("LC_ALL");
        qputenv("LANGUAGE", languages);
        qputenv("LANG", "ja_JP.UTF-8");
        qunsetenv("LC_ALL");
        const Result r = Run({"set", rom, "--port", "7"}, QString("fsync"));
        qputenv("LANGUAGE", saved);
        qputenv("LANG", lang);
        qputenv("LC_ALL", all);
        QCOMPARE(r.Code, 1);
        QCOMPARE(r.Err, "ndsnetset: " + rom + ": " + reason + "\n");
        QCOMPARE(ReadFile(rom), original);
    }

    // Each usage error in the locale's language, then where to look.
    void usageErrorsInTheLocalesLanguage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("japanese");
        QTest::newRow("no command") << QStringList{} << QString("no command given")
                                    << QString::fromUtf8("コマンドが指定されていません");
        QTest::newRow("unknown command") << QStringList{"frob"} << QString("unknown command \"frob\"")
                                         << QString::fromUtf8("コマンド\"frob\"はありません");
        QTest::newRow("no ROM") << QStringList{"show"} << QString("show needs a ROM image")
                                << QString::fromUtf8("showにはROMイメージが必要です");
        QTest::newRow("no host") << QStringList{"ping"} << QString("ping needs a host")
                                 << QString::fromUtf8("pingにはホストが必要です");
        QTest::newRow("--version with a command")
            << QStringList{"--version", "show"} << QString("--version goes without a command")
            << QString::fromUtf8("--versionはコマンドとともには指定できません");
        QTest::newRow("option of another command")
            << QStringList{"show", "x.nds", "--port", "1"} << QString("option --port does not go with show")
            << QString::fromUtf8("オプション--portはshowには指定できません");
        QTest::newRow("--null alone") << QStringList{"show", "x.nds", "--null"}
                                      << QString("--null goes with --files-from")
                                      << QString::fromUtf8("--nullは--files-fromとともに指定します");
        QTest::newRow("a value twice") << QStringList{"check", "x.nds", "--port", "1", "--port=2"}
                                       << QString("--port is given twice with different values")
                                       << QString::fromUtf8("--portが異なる値で2回指定されています");
        QTest::newRow("both names") << QStringList{"check", "x.nds", "--server", "a", "--server-hex", "61"}
                                    << QString("give --server or --server-hex, not both")
                                    << QString::fromUtf8("--serverと--server-hexはどちらか一方だけを指定してください");
        QTest::newRow("not a level") << QStringList{"check", "x.nds", "--latency", "9"}
                                     << QString("latency \"9\" is not a level: give 1, 2, 3 or 4")
                                     << QString::fromUtf8(
                                            "遅延\"9\"はレベルではありません。1、2、3または4を指定してください");
        QTest::newRow("--parents leaves the folder")
            << QStringList{"set", "../x.nds", "--port", "1", "--output", ".", "--parents"}
            << QString("--parents: \"../x.nds\" would leave the folder (an absolute path, or \"..\")")
            << QString::fromUtf8("--parents: \"../x.nds\"はフォルダの外に出ます（絶対パスか\"..\"を含むパス）");
        QTest::newRow("--force alone") << QStringList{"set", "x.nds", "--port", "1", "--force"}
                                       << QString("--force goes with --output")
                                       << QString::fromUtf8("--forceは--outputとともに指定します");
        QTest::newRow("--output empty") << QStringList{"set", "x.nds", "--port", "1", "--output="}
                                        << QString("--output needs a file or folder")
                                        << QString::fromUtf8("--outputにはファイルかフォルダが必要です");
        QTest::newRow("several ROMs, one copy")
            << QStringList{"set", "x.nds", "y.nds", "--port", "1", "--output", "no-such-folder"}
            << QString("with several ROMs, --output names an existing folder")
            << QString::fromUtf8("ROMが複数なら、--outputには既存のフォルダを指定します");
        QTest::newRow("--parents without a folder")
            << QStringList{"set", "x.nds", "--port", "1", "--output", "copy.nds", "--parents"}
            << QString("--parents needs --output to name an existing folder")
            << QString::fromUtf8("--parentsには、既存のフォルダを指す--outputが必要です");
        QTest::newRow("Qt's own") << QStringList{"show", "--bogus"} << QString("Unknown option 'bogus'.")
                                  << QString::fromUtf8("'bogus' は未知のオプションです。");
    }
    void usageErrorsInTheLocalesLanguage()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, english);
        QFETCH(QString, japanese);
        RunOptions o;
        o.Env = Locale({"LANG=C.UTF-8"});
        Result r = Run(args, o);
        QCOMPARE(r.Code, 2);
        QCOMPARE(r.Err, "ndsnetset: " + english + "\n" + TryEnglish);
        o.Env = Locale({"LANG=ja_JP.UTF-8"});
        r = Run(args, o);
        QCOMPARE(r.Code, 2);
        QCOMPARE(r.Err, "ndsnetset: " + japanese + "\n" + TryJapanese);
        QVERIFY(r.Out.isEmpty());
    }

    // A list that names nothing (a find that matched nothing) is nothing
    // to do, as it is to tar -T and rsync --files-from: no line, no JSON,
    // status 0, every file as it was. ping too: a host list made from
    // ROMs that were not there is as empty as the ROMs' list.
    void emptyListIsNothingToDo_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("show") << QStringList{"show"};
        QTest::newRow("show --json") << QStringList{"show", "--json"};
        QTest::newRow("set") << QStringList{"set", "--port", "7"};
        QTest::newRow("set --json") << QStringList{"set", "--server", "x.org", "--json"};
        QTest::newRow("set --output DIR") << QStringList{"set", "--port", "7", "--output", "{dir}"};
        QTest::newRow("set --output COPY") << QStringList{"set", "--port", "7", "--output", "{dir}/copy.nds", "--json"};
        QTest::newRow("set --latency auto") << QStringList{"set", "--latency", "auto", "--json"};
        QTest::newRow("set --dry-run") << QStringList{"set", "--port", "7", "--dry-run"};
        QTest::newRow("check") << QStringList{"check", "--port", "5000"};
        QTest::newRow("check --json") << QStringList{"check", "--port", "1", "--json"};
        QTest::newRow("ping") << QStringList{"ping"};
        QTest::newRow("ping --json") << QStringList{"ping", "--port", "7", "--json"};
    }
    void emptyListIsNothingToDo()
    {
        QFETCH(QStringList, args);
        args.replaceInStrings("{dir}", dir.path());
        const QString blank = dir.filePath("blank.list"), nul = dir.filePath("nul.list");
        QVERIFY(WriteFile(blank, "\n\r\n\n"));
        QVERIFY(WriteFile(nul, QByteArray("\0\0", 2)));
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        for (const QStringList &list : {QStringList{"--files-from", empty}, QStringList{"--files-from", blank},
                                        QStringList{"--files-from", nul, "--null"}, QStringList{"--files-from", "-"},
                                        QStringList{"--files-from", empty, "--files-from=" + empty}}) {
            const Result r = Run(args + list);
            QVERIFY2(r.Code == 0 && r.Err.isEmpty(),
                     qPrintable(list.join(' ') + ": " + QString::number(r.Code) + " " + r.Err));
            QCOMPARE(r.Out, QString());
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QCOMPARE(ReadFile(rom), original);
    }

    // An empty list hides no usage error: the command's options are still
    // checked, and without a list a target is still needed.
    void emptyListStillChecksUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("set without a field") << QStringList{"set", "--files-from", "{empty}"};
        QTest::newRow("set --force without --output")
            << QStringList{"set", "--port", "7", "--force", "--files-from", "{empty}"};
        QTest::newRow("set with a bad port") << QStringList{"set", "--port", "0", "--files-from", "{empty}"};
        QTest::newRow("check without a field") << QStringList{"check", "--files-from", "{empty}", "--json"};
        QTest::newRow("ping with a negative port") << QStringList{"ping", "--port", "-1", "--files-from", "{empty}"};
        QTest::newRow("an option of another command") << QStringList{"show", "--port", "1", "--files-from", "{empty}"};
        QTest::newRow("a list that cannot be read") << QStringList{"show", "--files-from", "{dir}/no-list"};
        QTest::newRow("no list") << QStringList{"show", "--json"};
    }
    void emptyListStillChecksUsage()
    {
        QFETCH(QStringList, args);
        args.replaceInStrings("{empty}", empty).replaceInStrings("{dir}", dir.path());
        RunOptions o;
        o.Env = Locale({"LANG=C.UTF-8"});
        const Result r = Run(args, o);
        QCOMPARE(r.Code, 2);
        QVERIFY2(r.Err.endsWith(TryEnglish) && r.Err.count('\n') == 2, qPrintable(r.Err));
        QVERIFY(r.Out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCliLocale)
#include "tst_cli_locale.moc"
