// ndsnetset as a script runs it, what every command shares: the options and
// their values checked once, usage errors, one error line naming the file or
// host and the exit status, the output and its failures, JSON Lines, the
// locale's language and set, several ROMs and lists of them in one call.
#include "CliRun.h"
#include "RomFixture.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <QProcess>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestCli : public QObject, TFixtureRom {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init() { QVERIFY(WriteFile(rom, original)); }

    void refusedAndFailedJobs_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("content"); // null: leave the fixture
        QTest::addColumn<QString>("reason");
        QTest::newRow("the ROM's own port 0, name set")
            << QStringList{"set", "ROM", "--server", "a"} << MakeRom("h", 0, 1) << "Port number error.";
        QTest::newRow("no marker") << QStringList{"show", "ROM"} << MakeFiller(4000, 'q')
                                   << "can not found NetworkSettingID";
        QTest::newRow("no marker, set") << QStringList{"set", "ROM", "--port", "1"} << MakeFiller(4000, 'q')
                                        << "can not found NetworkSettingID";
        QTest::newRow("block cut short") << QStringList{"set", "ROM", "--port", "1"}
                                         << MakeFiller(10, 'q') + MakeBlock("h", 1, 1).left(100) << "Stream read error";
        QTest::newRow("empty file") << QStringList{"show", "ROM"} << QByteArray("") << "empty";
        QTest::newRow("missing file") << QStringList{"show", "MISSING"} << QByteArray() << "No such file or directory";
        QTest::newRow("FIFO") << QStringList{"set", "FIFO", "--port", "1"} << QByteArray() << "not a regular file";
        QTest::newRow("directory") << QStringList{"show", "DIR"} << QByteArray() << "not a regular file";
        QTest::newRow("cut to 800 bytes before the write")
            << QStringList{"set", "ROM", "--port", "9", "FAIL=truncate-after-read"} << QByteArray()
            << "past the end of the file (800 bytes)";
    }
    void refusedAndFailedJobs()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        if (!content.isNull())
            QVERIFY(WriteFile(rom, content));
        const QByteArray before = ReadFile(rom);
        const QString fifo = dir.filePath("fifo"), missing = dir.filePath("missing.nds");
        if (!QFile::exists(fifo))
            QVERIFY(::mkfifo(fifo.toLocal8Bit().constData(), 0600) == 0);
        QString subject = rom;
        RunOptions options;
        if (args.last().startsWith("FAIL="))
            options.Fail = args.takeLast().mid(5);
        for (QString &a : args) {
            if (a == "HOST")
                a = subject = "127.0.0.1";
            else if (a == "ROM")
                a = rom;
            else if (a == "FIFO")
                a = subject = fifo;
            else if (a == "MISSING")
                a = subject = missing;
            else if (a == "DIR")
                a = subject = dir.path();
        }
        const Result r = Run(args, options);
        QCOMPARE(r.Code, 1);
        QVERIFY(r.Out.isEmpty());
        QCOMPARE(r.Err.count('\n'), 1);
        // GNU's shape: the program, the file or host, the reason, the file named once.
        QVERIFY2(r.Err.startsWith("ndsnetset: " + subject + ": ") && r.Err.count(subject) == 1 &&
                     r.Err.contains(reason),
                 qPrintable(r.Err));
        QCOMPARE(ReadFile(rom), options.Fail.isEmpty() ? before : before.left(800));
        QVERIFY(!QFile::exists(missing));
    }

    // Every option value is checked once, before any file is opened: one
    // usage error, exit 2, whatever the ROMs (a missing one says nothing),
    // each with the Parts' message and the rule it broke.
    void badOptionValuesAreUsageErrors_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("reason");
        QTest::newRow("127-byte name") << QStringList{"--server", QString(127, 'n')}
                                       << "--server: Port server name. (127 bytes; it must be under 127)";
        QTest::newRow("empty name") << QStringList{"--server", ""} << "--server: Port server name. (empty)";
        QTest::newRow("control character in the name")
            << QStringList{"--server", "evil\nport:    9999"} << "Port server name. (a control character)";
        QTest::newRow("C1 control (CSI) in the name")
            << QStringList{"--server", QString("a") + QChar(0x9B) + "7m"} << "(a control character)";
        QTest::newRow("C1 control (NEL) in the name")
            << QStringList{"--server", QString("a") + QChar(0x85) + "b"} << "(a control character)";
        QTest::newRow("a zero byte by hex")
            << QStringList{"--server-hex", "6100"} << "--server-hex: Port server name. (a zero byte)";
        QTest::newRow("not hex") << QStringList{"--server-hex", "zz"} << "is not pairs of hexadecimal digits";
        QTest::newRow("port letters") << QStringList{"--port", "abc"}
                                      << "--port \"abc\" is not a number in decimal digits";
        // The window's field reads these as the original program did; a
        // script that gives one meant something else.
        QTest::newRow("port in hexadecimal")
            << QStringList{"--port", "0x10"} << "--port \"0x10\" is not a number in decimal digits";
        QTest::newRow("port in Pascal's hexadecimal")
            << QStringList{"--port", "$10"} << "--port \"$10\" is not a number in decimal digits";
        QTest::newRow("port with a blank and a sign")
            << QStringList{"--port", " +16"} << "--port \" +16\" is not a number in decimal digits";
        QTest::newRow("level in hexadecimal")
            << QStringList{"--latency", "0x3"} << "--latency \"0x3\" is not a number in decimal digits";
        QTest::newRow("port 0") << QStringList{"--port", "0"} << "--port \"0\": Port number error.";
        QTest::newRow("port=") << QStringList{"--port="} << "--port \"\" is not a number in decimal digits";
        // A second value that is no number is wrong, not a second value.
        QTest::newRow("port twice, once in hexadecimal") << QStringList{"--port", "5000", "--port", "0x1388"}
                                                         << "--port \"0x1388\" is not a number in decimal digits";
        QTest::newRow("latency twice, once with a sign") << QStringList{"--latency", "auto", "--latency", "+3"}
                                                         << "--latency \"+3\" is not a number in decimal digits";
        QTest::newRow("port 4000000000") << QStringList{"--port", "4000000000"} << "Port number error.";
        QTest::newRow("port -5") << QStringList{"--port", "-5"} << "--port \"-5\": Range check error";
        QTest::newRow("latency 9") << QStringList{"--latency", "9"} << "latency \"9\" is not a level";
        QTest::newRow("latency 0") << QStringList{"--latency", "0"} << "not a level";
        QTest::newRow("ping, port -5: the rule of set")
            << QStringList{"PING", "--port", "-5"} << "--port \"-5\": Range check error";
        QTest::newRow("ping, port in hexadecimal: the rule of set")
            << QStringList{"PING", "--port", "$50"} << "--port \"$50\" is not a number in decimal digits";
    }
    void badOptionValuesAreUsageErrors()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, reason);
        const QString second = dir.filePath("second.nds"), missing = dir.filePath("missing.nds");
        QVERIFY(WriteFile(second, original));
        const QDateTime before = QFileInfo(rom).lastModified();
        QStringList args{"set", rom, missing, second};
        if (options.first() == "PING") {
            options.removeFirst();
            args = QStringList{"ping", "127.0.0.1", "127.0.0.2"};
        }
        const Result r = Run(args + options);
        QCOMPARE(r.Code, 2);
        const QStringList lines = r.Err.split('\n');
        QVERIFY2(lines.size() == 3 && lines[0].startsWith("ndsnetset: ") && lines[0].contains(reason) &&
                     lines[1] == "Try 'ndsnetset --help'.",
                 qPrintable(r.Err));
        QVERIFY(r.Out.isEmpty());
        QCOMPARE(ReadFile(rom), original);
        QCOMPARE(ReadFile(second), original);
        QCOMPARE(QFileInfo(rom).lastModified(), before);
    }

    void messagesFollowTheLocale_data()
    {
        QTest::addColumn<QList<QByteArray>>("env");
        QTest::addColumn<QString>("reason");
        QTest::newRow("LANG=ja_JP.UTF-8") << QList<QByteArray>{"LC_ALL=", "LC_MESSAGES=", "LANG=ja_JP.UTF-8"}
                                          << QString::fromUtf8("ポート番号が異常です。");
        QTest::newRow("LC_ALL before LANG")
            << QList<QByteArray>{"LC_ALL=C.UTF-8", "LANG=ja_JP.UTF-8"} << QString("Port number error.");
        QTest::newRow("LC_MESSAGES=ja") << QList<QByteArray>{"LC_ALL=", "LC_MESSAGES=ja_JP.UTF-8", "LANG=C.UTF-8"}
                                        << QString::fromUtf8("ポート番号が異常です。");
        // LANGUAGE as glibc reads it: a list, English passed over as the
        // original, and French, which these texts do not have; never in
        // the C locale, nor in one not installed.
        QTest::newRow("LANGUAGE=en:ja") << QList<QByteArray>{"LC_ALL=", "LANG=ja_JP.UTF-8", "LANGUAGE=en:ja"}
                                        << QString::fromUtf8("ポート番号が異常です。");
        QTest::newRow("LANGUAGE=en") << QList<QByteArray>{"LC_ALL=", "LANG=ja_JP.UTF-8", "LANGUAGE=en"}
                                     << QString("Port number error.");
        QTest::newRow("LANGUAGE=fr:ja") << QList<QByteArray>{"LC_ALL=", "LANG=C.UTF-8", "LC_MESSAGES=ja_JP.UTF-8",
                                                             "LANGUAGE=fr:ja"}
                                        << QString::fromUtf8("ポート番号が異常です。");
        QTest::newRow("LANGUAGE=ja in the C locale")
            << QList<QByteArray>{"LC_ALL=C", "LANGUAGE=ja"} << QString("Port number error.");
        QTest::newRow("a locale not installed")
            << QList<QByteArray>{"LC_ALL=", "LANG=ja_JP.ISO-8859-15"} << QString("Port number error.");
    }
    void messagesFollowTheLocale()
    {
        QFETCH(QList<QByteArray>, env);
        QFETCH(QString, reason);
        RunOptions o;
        o.Env = env;
        const Result r = Run({"set", rom, "--port", "0"}, o);
        QCOMPARE(r.Code, 2);
        QVERIFY2(r.Err.contains(reason), qPrintable(r.Err));
        QCOMPARE(ReadFile(rom), original);
    }

    // The system's reason in the locale's language and set, and the
    // sentence around it in the same language: converted from EUC-JP, and
    // English where the locale is not installed; the help in Japanese too.
    void systemReasonsAgreeWithTheirSentence()
    {
        const QString missing = dir.filePath("missing.nds");
        RunOptions o;
        o.Env = {"LC_ALL=", "LC_MESSAGES=", "LANGUAGE=", "LANG=ja_JP.eucJP"};
        Result r = Run({"show", missing}, o);
        QCOMPARE(r.Code, 1);
        QByteArray utf8;
        {
            QProcess iconv;
            iconv.start("iconv", {"-f", "EUC-JP", "-t", "UTF-8"});
            iconv.write(r.ErrBytes);
            iconv.closeWriteChannel();
            QVERIFY(iconv.waitForFinished());
            utf8 = iconv.readAllStandardOutput();
        }
        QVERIFY2(
            QString::fromUtf8(utf8).endsWith(QString::fromUtf8("そのようなファイルやディレクトリはありません。\n")),
            utf8.constData());
        o.Env = {"LC_ALL=", "LC_MESSAGES=", "LANGUAGE=", "LANG=ja_JP.ISO-8859-15"};
        r = Run({"show", missing}, o);
        QCOMPARE(r.Err, "ndsnetset: " + missing + ": No such file or directory.\n");
        o.Env = {"LC_ALL=", "LC_MESSAGES=", "LANGUAGE=", "LANG=ja_JP.UTF-8"};
        r = Run({"--help"}, o);
        QCOMPARE(r.Code, 0);
        QVERIFY2(r.Out.contains(QString::fromUtf8("遅延テストを実行します")) &&
                     r.Out.contains(QString::fromUtf8("オプション")),
                 qPrintable(r.Out));
    }

    // A failure's JSON line carries the kind's code, the same in every
    // language, beside the reason in the locale's; the text line names the
    // file once, from the fault, in any language.
    void jsonFailuresCarryTheErrorCode()
    {
        const QString missing = dir.filePath("missing.nds");
        const QString blockless = dir.filePath("blockless.nds");
        QVERIFY(WriteFile(blockless, QByteArray(5000, 'q')));
        QVERIFY(WriteFile(rom, original));
        for (const QByteArray &lang : {QByteArray("C.UTF-8"), QByteArray("ja_JP.UTF-8")}) {
            RunOptions o;
            o.Env = {"LC_ALL=" + lang};
            const Result r = Run({"show", missing, blockless, rom, "--json"}, o);
            QCOMPARE(r.Code, 1);
            const QList<QByteArray> lines = r.OutBytes.trimmed().split('\n');
            QCOMPARE(lines.size(), 3);
            const QJsonObject a = QJsonDocument::fromJson(lines[0]).object();
            const QJsonObject b = QJsonDocument::fromJson(lines[1]).object();
            QCOMPARE(a["error"].toString(), QString("file-open"));
            QCOMPARE(b["error"].toString(), QString("no-block"));
            QVERIFY(!QJsonDocument::fromJson(lines[2]).object().contains("error"));
            const QStringList err = r.Err.trimmed().split('\n');
            QCOMPARE(err.size(), 2);
            QVERIFY2(err[0].startsWith("ndsnetset: " + missing + ": ") && err[0].count(missing) == 1,
                     qPrintable(err[0]));
            QVERIFY2(err[1].startsWith("ndsnetset: " + blockless + ": "), qPrintable(err[1]));
            QCOMPARE(b["reason"].toString(), err[1].mid(QString("ndsnetset: " + blockless + ": ").size()));
        }
    }

    // A name reaches the file by its bytes: a Latin-1 name beside the UTF-8
    // name that a lossy decoding would give.
    void fileNamesAreBytes()
    {
        const QByteArray latin1 = QFile::encodeName(dir.path()) + "/caf\xe9.nds";
        const QByteArray lookalike = QFile::encodeName(dir.path()) + "/caf\xef\xbf\xbd.nds";
        const QByteArray other = MakeRom("other.example.org", 1, 1);
        for (const QByteArray &path : {latin1, lookalike}) {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            QVERIFY(fd >= 0);
            const QByteArray &data = path == latin1 ? original : other;
            QCOMPARE(::write(fd, data.constData(), size_t(data.size())), ssize_t(data.size()));
            ::close(fd);
        }
        Result r = RunRaw({"set", latin1, "--port", "9"});
        QCOMPARE(r.Code, 0);
        r = RunRaw({"show", latin1, "--json"});
        QCOMPARE(r.Code, 0);
        QCOMPARE(QJsonDocument::fromJson(r.Out.toUtf8()).object()["port"].toInteger(), 9);
        QCOMPARE(ReadFile(QFile::decodeName(lookalike)), other);
        ::unlink(latin1.constData());
        ::unlink(lookalike.constData());
    }

    // Output that cannot be written is the job's failure; the exit status
    // tells whether the file changed: 1 as it was, 3 written all the same.
    void outputErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("output"); // "full", "closed", "broken pipe", "" for a file
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::newRow("set, clean run") << QStringList{"set", "ROM", "--port", "9"} << "" << 0 << "";
        QTest::newRow("show >/dev/full") << QStringList{"show", "ROM"} << "full" << 1 << "No space left on device";
        QTest::newRow("show --json >/dev/full")
            << QStringList{"show", "ROM", "--json"} << "full" << 1 << "No space left on device";
        QTest::newRow("show >&-") << QStringList{"show", "ROM"} << "closed" << 1 << "Bad file descriptor";
        QTest::newRow("show, broken pipe") << QStringList{"show", "ROM"} << "broken pipe" << 1 << "Broken pipe";
        QTest::newRow("--help >/dev/full") << QStringList{"--help"} << "full" << 1 << "No space left on device";
        QTest::newRow("set >/dev/full") << QStringList{"set", "ROM", "--port", "9"} << "full" << 3
                                        << "No space left on device";
        QTest::newRow("set >&-") << QStringList{"set", "ROM", "--port", "9"} << "closed" << 3 << "Bad file descriptor";
        QTest::newRow("set, broken pipe")
            << QStringList{"set", "ROM", "--port", "9"} << "broken pipe" << 3 << "Broken pipe";
    }
    void outputErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, output);
        QFETCH(int, code);
        QFETCH(QString, reason);
        args.replaceInStrings(QRegularExpression("^ROM$"), rom);
        RunOptions o;
        if (output == "full" || output == "closed")
            o.Stdout = "/dev/full";
        o.CloseStdout = output == "closed";
        o.BrokenPipe = output == "broken pipe";
        const Result r = Run(args, o);
        QCOMPARE(r.Code, code);
        if (code == 0)
            QVERIFY(r.Err.isEmpty());
        else if (code == 1)
            QVERIFY2(r.Err == "ndsnetset: write error: " + reason + "\n", qPrintable(r.Err));
        else
            QVERIFY2(r.Err == "ndsnetset: the setting was written; printing the result failed: " + reason + "\n",
                     qPrintable(r.Err));
        // The ROM never takes the place of a closed standard output.
        QByteArray expected = original;
        if (args[0] == "set")
            expected.replace(700, 176, MakeBlock("ds.example.org", 9, 2));
        QCOMPARE(ReadFile(rom), expected);
    }

    // A name, path or host on standard error is escaped the same way: each
    // message stays one line.
    void namesOnStandardErrorAreEscaped_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("shown");
        QTest::newRow("file name, show") << QStringList{"show", "DIR/no\nsuch\x1b[7m.nds"} << "no\\nsuch\\x1b[7m.nds";
        QTest::newRow("file name, C1") << QStringList{"set", QString("DIR/a") + QChar(0x9B) + "b.nds", "--port", "1"}
                                       << "a\\u009bb.nds";
        QTest::newRow("host, ping") << QStringList{"ping", "a\nb"} << "a\\nb";
        QTest::newRow("unknown command") << QStringList{"fr\nob", "x"} << "fr\\nob";
    }
    void namesOnStandardErrorAreEscaped()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, shown);
        args.replaceInStrings(QRegularExpression("^DIR"), dir.path());
        RunOptions o;
        if (args[0] == "ping") {
            // The look-up must fail here, never leave the machine.
            if (::geteuid() != 0)
                QSKIP("needs root to run the look-up in a network namespace of its own");
            o.Prefix = {"/usr/bin/unshare", "--net", "--"};
        }
        const Result r = Run(args, o);
        QCOMPARE(r.Code, args[0] == "fr\nob" ? 2 : 1);
        const QString first = r.Err.section('\n', 0, 0);
        QVERIFY2(first.startsWith("ndsnetset: ") && first.contains(shown), qPrintable(r.Err));
        if (r.Code == 1)
            QCOMPARE(r.Err.count('\n'), 1);
        QVERIFY(!r.Err.contains('\x1b'));
    }

    void badUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing") << QStringList();
        QTest::newRow("unknown command") << QStringList{"frob", "x"};
        QTest::newRow("no target") << QStringList{"show"};
        QTest::newRow("ping without a host") << QStringList{"ping"};
        QTest::newRow("unknown option") << QStringList{"show", "x", "--frob"};
        QTest::newRow("option of another command") << QStringList{"show", "x", "--port", "1"};
        QTest::newRow("missing value") << QStringList{"set", "x", "--port"};
        // A set that would change nothing is not run: the file is not even opened for writing.
        QTest::newRow("set without a field") << QStringList{"set", "ROM"};
        // This program takes no Qt options: no help that promises them.
        QTest::newRow("--help-all") << QStringList{"--help-all"};
        // An option never makes a command do nothing and pass: -v is no
        // --version, and --version goes without a command.
        QTest::newRow("-v in a check") << QStringList{"check", "ROM", "--port", "1", "-v"};
        QTest::newRow("--version with a command") << QStringList{"check", "ROM", "--port", "1", "--version"};
        // A value given twice with two values: which one was meant?
        QTest::newRow("--port twice") << QStringList{"set", "ROM", "--port", "1", "--port", "2"};
        QTest::newRow("--server twice, = and not") << QStringList{"set", "ROM", "--server=a", "--server", "b"};
        QTest::newRow("--latency twice") << QStringList{"check", "ROM", "--latency", "1", "--latency=2"};
        QTest::newRow("a level past the list") << QStringList{"set", "ROM", "--latency", "5"};
        QTest::newRow("a level past the list, check") << QStringList{"check", "ROM", "--latency", "5"};
    }
    void badUsage()
    {
        QFETCH(QStringList, args);
        args.replaceInStrings(QRegularExpression("^ROM$"), rom);
        const QDateTime before = QFileInfo(rom).lastModified();
        const Result r = Run(args);
        QCOMPARE(r.Code, 2);
        // What is wrong, then where to look: two lines, the program's name without its folder.
        const QStringList lines = r.Err.split('\n');
        QVERIFY2(lines.size() == 3 && lines[0].startsWith("ndsnetset: ") && lines[1] == "Try 'ndsnetset --help'." &&
                     lines[2].isEmpty(),
                 qPrintable(r.Err));
        QCOMPARE(ReadFile(rom), original);
        QCOMPARE(QFileInfo(rom).lastModified(), before);
    }

    void helpAndVersion()
    {
        Result r = Run({"--help"});
        QCOMPARE(r.Code, 0);
        QVERIFY(r.Out.contains("ping HOST"));
        QVERIFY(r.Out.contains("3 a setting was written"));
        r = Run({"--version"});
        QCOMPARE(r.Code, 0);
        QVERIFY(r.Out.startsWith("ndsnetset "));
    }

    // A session whose locale is not UTF-8 shows and stores its own bytes:
    // show prints the name in the locale's set, JSON keeps to ASCII, and a
    // name given on the command line is stored as its bytes.
    void sessionInTheLocalesOwnSet_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("Latin-1") << QByteArray("en_US.ISO-8859-1") << QByteArray("caf\xe9.example.org")
                                 << QString::fromUtf8("café.example.org");
        QTest::newRow("EUC-JP") << QByteArray("ja_JP.EUC-JP") << QByteArray("\xa4\xa2.example.org")
                                << QString::fromUtf8("あ.example.org");
    }
    void sessionInTheLocalesOwnSet()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QByteArray, name);
        QFETCH(QString, text);
        const QByteArray where = MadeLocale(locale);
        if (where.isEmpty())
            QSKIP("localedef cannot make the locale (Debian's locales package brings its sources)");
        RunOptions o;
        o.Env << "LOCPATH=" + where << "LC_ALL=" + locale;
        QVERIFY(WriteFile(rom, MakeRom(name, 5000, 2, 700, 300)));
        Result r = Run({"show", rom}, o);
        QCOMPARE(r.Code, 0);
        QVERIFY2(r.OutBytes.contains("server:  " + name + "\n"), r.OutBytes.constData());
        r = Run({"show", rom, "--json"}, o);
        QCOMPARE(r.Code, 0);
        for (const char c : r.OutBytes)
            QVERIFY2(uchar(c) < 0x80, r.OutBytes.constData());
        const QJsonObject json = QJsonDocument::fromJson(r.OutBytes).object();
        QCOMPARE(json["server"].toString(), text);
        QCOMPARE(json["serverHex"].toString(), QString::fromLatin1(name.toHex()));
        r = RunRaw({"set", QFile::encodeName(rom), "--server", "x" + name}, o);
        QCOMPARE(r.Code, 0);
        QCOMPARE(ReadFile(rom).mid(716, name.size() + 2), "x" + name + '\0');
    }
    // Several ROMs in one call: each on its own, one failure stops none of
    // the others, each failure one line naming its file; exit 1.
    void severalRomsInOneCall()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to run a child as another user (root may write a read-only file)");
        QTemporaryDir open(QDir::tempPath() + "/ndsnetset-many-XXXXXX");
        QVERIFY(QFile::setPermissions(open.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadOther | QFile::ExeOther));
        const QString good = open.filePath("good.nds"), missing = open.filePath("missing.nds"),
                      noBlock = open.filePath("noblock.nds"), readOnly = open.filePath("ro.nds"),
                      good2 = open.filePath("good2.nds");
        const QByteArray plain = MakeFiller(4096, 'q');
        QVERIFY(WriteFile(good, original) && WriteFile(good2, original) && WriteFile(noBlock, plain) &&
                WriteFile(readOnly, original));
        for (const QString &f : {good, good2, noBlock})
            QVERIFY(
                QFile::setPermissions(f, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther));
        QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadOther));
        RunOptions o;
        o.AsNobody = true;
        const QStringList all{good, missing, noBlock, readOnly, good2};
        Result r = Run(QStringList{"set"} + all + QStringList{"--port", "9"}, o);
        QCOMPARE(r.Code, 1);
        const QStringList errors = r.Err.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(errors.size(), 3);
        QVERIFY2(errors[0].contains(missing) && errors[1].contains(noBlock) && errors[2].contains(readOnly),
                 qPrintable(r.Err));
        QVERIFY2(errors[2].contains("Permission denied"), qPrintable(r.Err));
        QByteArray nine = original;
        nine.replace(700 + 144, 4, QByteArray("\x09\0\0\0", 4));
        QCOMPARE(ReadFile(good), nine);
        QCOMPARE(ReadFile(good2), nine);
        QCOMPARE(ReadFile(noBlock), plain);
        QCOMPARE(ReadFile(readOnly), original);
        // The text names each file; one report after another, a blank line between.
        QCOMPARE(
            r.Out,
            QString(
                "file:    %1\noffset:  700\nserver:  ds.example.org\nport:    5000 -> 9\nlatency: 2 (80-158msec)\n\n"
                "file:    %2\noffset:  700\nserver:  ds.example.org\nport:    5000 -> 9\nlatency: 2 (80-158msec)\n")
                .arg(good, good2));
        // JSON: one line per ROM in the order given, failures too, each
        // with its path as given.
        r = Run(QStringList{"show"} + all + QStringList{"--json"}, o);
        QCOMPARE(r.Code, 1);
        const QStringList lines = r.Out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), all.size());
        for (int i = 0; i < all.size(); ++i) {
            const QJsonObject line = QJsonDocument::fromJson(lines[i].toUtf8()).object();
            QCOMPARE(line["file"].toString(), all[i]);
            QCOMPARE(line["ok"].toBool(), all[i] == good || all[i] == good2 || all[i] == readOnly);
            if (!line["ok"].toBool())
                QVERIFY(!line["reason"].toString().isEmpty());
        }
        QCOMPARE(Run({"show", good, good2}, o).Code, 0);
    }

    // --files-from: the names one a line, or ended by zero bytes with
    // --null (a name may hold a line's end), from a file or standard input,
    // after those given; one run, one status.
    void namesFromAList()
    {
        const QByteArray odd = QFile::encodeName(dir.filePath("we\nird.nds"));
        QVERIFY(WriteFile(QFile::decodeName(odd), original));
        const QByteArray lines = QFile::encodeName(dir.filePath("list.txt")),
                         nul = QFile::encodeName(dir.filePath("list.nul"));
        QVERIFY(WriteFile(QFile::decodeName(lines),
                          QFile::encodeName(rom) + "\n\n" + QFile::encodeName(dir.filePath("missing.nds")) + "\n"));
        QVERIFY(WriteFile(QFile::decodeName(nul), odd + '\0' + QFile::encodeName(rom) + '\0'));
        Result r = RunRaw({"show", "--files-from", lines, "--json"});
        QCOMPARE(r.Code, 1);
        QCOMPARE(r.OutBytes.count('\n'), 2);
        r = RunRaw({"check", QFile::encodeName(rom), "--files-from", nul, "--null", "--port", "5000"});
        QCOMPARE(r.Code, 0);
        QCOMPARE(r.Out.count("as expected"), 3);
        RunOptions o;
        o.Stdin = nul;
        r = RunRaw({"show", "--files-from", "-", "--null", "--json"}, o);
        QCOMPARE(r.Code, 0);
        QCOMPARE(QJsonDocument::fromJson(r.OutBytes.split('\n')[0]).object()["fileHex"].toString(),
                 QString::fromLatin1(odd.toHex()));
        // Every list, in the order given, as tar's -T reads them.
        r = RunRaw({"check", "--files-from", nul, "--null", "--files-from", nul, "--port", "5000"});
        QCOMPARE(r.Code, 0);
        QCOMPARE(r.Out.count("as expected"), 4);
        QVERIFY(r.Out.indexOf("we\\nird.nds") < r.Out.indexOf(rom));
        // A list written on Windows: each line's CR is no part of its name.
        const QByteArray crlf = QFile::encodeName(dir.filePath("list.crlf"));
        QVERIFY(WriteFile(QFile::decodeName(crlf), QFile::encodeName(rom) + "\r\n" + QFile::encodeName(rom) + "\r\n"));
        r = RunRaw({"check", "--files-from", crlf, "--port", "5000"});
        QVERIFY2(r.Code == 0 && r.Out.count("as expected") == 2, qPrintable(r.Err));
        // The same value twice says one thing.
        QCOMPARE(RunRaw({"check", QFile::encodeName(rom), "--port", "5000", "--port=5000"}).Code, 0);
        QCOMPARE(RunRaw({"show", "--files-from", QFile::encodeName(dir.filePath("no-list"))}).Code, 2);
        QCOMPARE(RunRaw({"show", QFile::encodeName(rom), "--null"}).Code, 2);
    }

    // "--" ends the options: a ROM whose name starts with "-" comes after it.
    void doubleDashEndsTheOptions()
    {
        const QString dashed = dir.filePath("-x.nds");
        QVERIFY(WriteFile(dashed, original));
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(NDSNETSET_PATH, {"set", "game.nds", "--port", "5", "--", "-x.nds"});
        QVERIFY(p.waitForFinished());
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        for (const QString &f : {rom, dashed})
            QCOMPARE(ReadFile(f).mid(700 + 144, 4), QByteArray("\x05\0\0\0", 4));
        QFile::remove(dashed);
    }

    // Every command's --json, one object per line, parsed by a JSON parser;
    // its keys are English in a Japanese session too.
    void jsonFromEveryCommand_data()
    {
        QTest::addColumn<QByteArray>("lang");
        QTest::newRow("English") << QByteArray("C.UTF-8");
        QTest::newRow("Japanese") << QByteArray("ja_JP.UTF-8");
    }
    void jsonFromEveryCommand()
    {
        QFETCH(QByteArray, lang);
        RunOptions o;
        o.Env << "LANG=" + lang << "LC_ALL="
              << "LC_MESSAGES=";
        auto objects = [](const Result &r) {
            QList<QJsonObject> list;
            for (const QString &line : r.Out.split('\n', Qt::SkipEmptyParts)) {
                QJsonParseError e;
                const QJsonDocument d = QJsonDocument::fromJson(line.toUtf8(), &e);
                list << (e.error == QJsonParseError::NoError && d.isObject() ? d.object()
                                                                             : QJsonObject{{"unparsed", line}});
            }
            return list;
        };
        const QString copy = dir.filePath("json-copy.nds");
        QFile::remove(copy);
        QList<QJsonObject> got = objects(Run({"set", rom, "--port", "7", "--output", copy, "--json"}, o));
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0]["file"].toString(), copy);
        QCOMPARE(got[0]["source"].toString(), rom);
        QCOMPARE(got[0]["port"].toInt(), 7);
        got = objects(Run({"show", rom, copy, "--json"}, o));
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[1]["port"].toInt(), 7);
        QCOMPARE(got[0]["latencyBoundMs"].toInt(), 158);
        const Result refused = Run({"ping", "224.0.0.1", "--json"}, o);
        QCOMPARE(refused.Code, 1);
        got = objects(refused);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0]["ok"].toBool(true), false);
        QCOMPARE(got[0]["host"].toString(), QString("224.0.0.1"));
        QVERIFY(!got[0]["reason"].toString().isEmpty());
        QCOMPARE(got[0]["error"].toString(), QString("no-host"));
        if (!PingAllowed())
            QSKIP("needs ping rights for the measurements");
        got = objects(Run({"ping", "127.0.0.1", "::1", "--json"}, o));
        QCOMPARE(got.size(), 2);
        for (const QJsonObject &m : got) {
            QCOMPARE(m["ok"].toBool(), true);
            QCOMPARE(m["method"].toString(), QString("icmp"));
            QCOMPARE(m["level"].toInt(), 1);
            QCOMPARE(m["band"].toObject()["toMs"].toInt(), 79);
        }
        QCOMPARE(got[0]["address"].toString(), QString("127.0.0.1"));
        QCOMPARE(got[1]["address"].toString(), QString("::1"));
        QVERIFY(WriteFile(rom, MakeRom("127.0.0.1", 5000, 3, 700, 300)));
        got = objects(Run({"set", rom, "--latency", "auto", "--json"}, o));
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0]["latency"].toInt(), 1);
        QCOMPARE(got[0]["measurement"].toObject()["averageMs"].isDouble(), true);
        QCOMPARE(got[0]["measurement"].toObject()["address"].toString(), QString("127.0.0.1"));
    }

    // A message in a set that cannot hold its characters: one stand-in for
    // each character, not one for each of its bytes.
    void standInPerCharacter()
    {
        static QTemporaryDir locales;
        const QByteArray where = QFile::encodeName(locales.path());
        if (QProcess::execute(
                "localedef", {"-i", "en_US", "-f", "ISO-8859-1", QFile::decodeName(where + "/en_US.ISO-8859-1")}) > 1 ||
            QProcess::execute("localedef", {"-i", "ja_JP", "-f", "UTF-8", QFile::decodeName(where + "/ja_JP.UTF-8")}) >
                1)
            QSKIP("localedef cannot make the locales");
        RunOptions o;
        o.Env << "LOCPATH=" + where << "LC_ALL="
              << "LC_CTYPE=en_US.ISO-8859-1"
              << "LC_MESSAGES=ja_JP.UTF-8"
              << "LANG=";
        const Result r = Run({"set", rom, "--port", "0"}, o);
        QCOMPARE(r.Code, 2);
        // The same message where the set holds it, each character past
        // Latin-1 then one "?": never one for each of its three bytes.
        for (QByteArray &e : o.Env)
            if (e.startsWith("LC_CTYPE="))
                e = "LC_CTYPE=C.UTF-8";
        const Result whole = Run({"set", rom, "--port", "0"}, o);
        QVERIFY(whole.Err.contains(QString::fromUtf8("ポート番号が異常です。")));
        QString expected;
        for (const QChar c : whole.Err)
            expected += c.unicode() > 0xFF ? QChar('?') : c;
        QCOMPARE(r.ErrBytes, expected.toLatin1());
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
