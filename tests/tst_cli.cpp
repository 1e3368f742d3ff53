// ndsnetset as a script runs it: arguments in, output, one error line and
// the exit status out.
#include "CliRun.h"
#include "NetnsFixture.h"
#include "RomFixture.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <QProcess>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <grp.h>
#include <atomic>
#include <cstdio>
#include <thread>
#include <tuple>
#include <unistd.h>

// A locale made from Debian's sources where the system has not installed
// it: the LOCPATH for it, empty where it cannot be made.
static QByteArray MadeLocale(const QByteArray &locale)
{
    static QTemporaryDir locales;
    const QByteArray where = QFile::encodeName(locales.path());
    const QByteArray source = locale.left(locale.indexOf('.')), charset = locale.mid(locale.indexOf('.') + 1);
    if (!QFile::exists(locales.filePath(QString::fromLatin1(locale))) &&
        QProcess::execute("localedef", {"-i", source, "-f", charset, QFile::decodeName(where + "/" + locale)}) > 1)
        return QByteArray();
    return where;
}

// A file's bytes by a path that need not be text.
static QByteArray ReadBytesAt(const QByteArray &path)
{
    QByteArray data;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        data.append(chunk, n);
    ::close(fd);
    return data;
}

// A folder's entries by a path that need not be text, "." and ".." left out.
static QList<QByteArray> EntriesAt(const QByteArray &path)
{
    QList<QByteArray> names;
    if (DIR *d = ::opendir(path.constData())) {
        while (const dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, ".."))
                names << QByteArray(e->d_name);
        ::closedir(d);
    }
    return names;
}

static bool PingAllowed()
{
    for (int type : {SOCK_DGRAM, SOCK_RAW}) {
        const int fd = ::socket(AF_INET, type, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

class TestCli : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString rom;
    QByteArray original;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        rom = dir.filePath("game.nds");
        original = MakeRom("ds.example.org", 5000, 2, 700, 300);
    }
    void init() { QVERIFY(WriteFile(rom, original)); }

    void show()
    {
        Result r = Run({"show", rom});
        QCOMPARE(r.Code, 0);
        QCOMPARE(r.Out, QString("file:    %1\noffset:  700\nserver:  ds.example.org\nport:    5000\nlatency: 2 (80-158msec)\n").arg(rom));
        QVERIFY(r.Err.isEmpty());

        r = Run({"show", rom, "--json"});
        QCOMPARE(r.Code, 0);
        const QJsonObject o = QJsonDocument::fromJson(r.Out.toUtf8()).object();
        QCOMPARE(o["file"].toString(), rom);
        QCOMPARE(o["offset"].toInteger(), 700);
        QCOMPARE(o["server"].toString(), "ds.example.org");
        QCOMPARE(o["port"].toInteger(), 5000);
        QCOMPARE(o["latency"].toInteger(), 2);
        QCOMPARE(o["latencyBoundMs"].toInteger(), 158);

        QVERIFY(WriteFile(rom, MakeRom("h", 1, 4)));
        r = Run({"show", rom, "--json"});
        QVERIFY(QJsonDocument::fromJson(r.Out.toUtf8()).object()["latencyBoundMs"].isNull());
        QVERIFY(r.Code == 0 && Run({"show", rom}).Out.contains("latency: 4 (239msec or more)\n"));

        QVERIFY(WriteFile(rom, MakeRom("h", 4294967295u, 0)));
        r = Run({"show", rom, "--json"});
        QCOMPARE(QJsonDocument::fromJson(r.Out.toUtf8()).object()["port"].toInteger(), 4294967295LL);
        QVERIFY(QJsonDocument::fromJson(r.Out.toUtf8()).object()["latencyBoundMs"].isNull());
        QCOMPARE(ReadFile(rom), MakeRom("h", 4294967295u, 0));
    }

    void set_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("block");
        QTest::newRow("server") << QStringList{"--server", "x.org"} << MakeBlock("x.org", 5000, 2);
        QTest::newRow("port, no check against 65535") << QStringList{"--port", "65536"} << MakeBlock("ds.example.org", 65536, 2);
        QTest::newRow("latency") << QStringList{"--latency", "4"} << MakeBlock("ds.example.org", 5000, 4);
        QTest::newRow("all three") << QStringList{"--server", "a", "--port", "1", "--latency", "1"} << MakeBlock("a", 1, 1);
        QTest::newRow("126-byte name") << QStringList{"--server", QString(126, 'n')} << MakeBlock(QByteArray(126, 'n'), 5000, 2);
    }
    void set()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, block);
        const Result r = Run(QStringList{"set", rom} + options);
        QCOMPARE(r.Code, 0);
        QVERIFY2(r.Err.isEmpty(), qPrintable(r.Err));
        QVERIFY(r.Out.contains("offset:  700\n"));
        QByteArray expected = original;
        expected.replace(700, 176, block);
        QCOMPARE(ReadFile(rom), expected);
    }

    void refusedAndFailedJobs_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("content"); // null: leave the fixture
        QTest::addColumn<QString>("reason");
        QTest::newRow("the ROM's own port 0, name set") << QStringList{"set", "ROM", "--server", "a"} << MakeRom("h", 0, 1) << "Port number error.";
        QTest::newRow("no marker") << QStringList{"show", "ROM"} << MakeFiller(4000, 'q') << "can not found NetworkSettingID";
        QTest::newRow("no marker, set") << QStringList{"set", "ROM", "--port", "1"} << MakeFiller(4000, 'q') << "can not found NetworkSettingID";
        QTest::newRow("block cut short") << QStringList{"set", "ROM", "--port", "1"} << MakeFiller(10, 'q') + MakeBlock("h", 1, 1).left(100) << "Stream read error";
        QTest::newRow("empty file") << QStringList{"show", "ROM"} << QByteArray("") << "empty";
        QTest::newRow("missing file") << QStringList{"show", "MISSING"} << QByteArray() << "No such file or directory";
        QTest::newRow("FIFO") << QStringList{"set", "FIFO", "--port", "1"} << QByteArray() << "not a regular file";
        QTest::newRow("directory") << QStringList{"show", "DIR"} << QByteArray() << "not a regular file";
        QTest::newRow("cut to 800 bytes before the write") << QStringList{"set", "ROM", "--port", "9", "FAIL=truncate-after-read"} << QByteArray() << "past the end of the file (800 bytes)";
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
        QVERIFY2(r.Err.startsWith("ndsnetset: " + subject + ": ") && r.Err.count(subject) == 1 && r.Err.contains(reason),
                 qPrintable(r.Err));
        QCOMPARE(ReadFile(rom), options.Fail.isEmpty() ? before : before.left(800));
        QVERIFY(!QFile::exists(missing));
    }

    // The scan reads two chunks at once, each lane at its own pace, and the
    // first chunk in file order decides whichever lane came to its end
    // first: the marker in it, its read's error or the file's end there, as
    // if the chunks had been read one after the other. The faults hold one
    // lane back so that the other runs ahead; the image is 3 MiB.
    void scanDecidesInFileOrder_data()
    {
        QTest::addColumn<QList<int>>("blocks"); // where the blocks lie
        QTest::addColumn<QString>("faults");
        QTest::addColumn<QString>("outcome"); // "offset:  N" shown, or the reason
        const int mib = 1 << 20;
        QTest::newRow("a marker in the first chunk, the second's found first") << QList<int>{100, mib + mib / 2} << "scan-slow-0"
                                                                               << "offset:  100\n";
        QTest::newRow("the marker before a chunk that fails") << QList<int>{100} << "scan-slow-0,scan-eio-1"
                                                              << "offset:  100\n";
        QTest::newRow("a chunk that fails before the marker") << QList<int>{mib + mib / 2} << "scan-slow-0,scan-eio-0"
                                                              << "Input/output error";
        QTest::newRow("the file cut before the marker's chunk, read ahead") << QList<int>{2 * mib + mib / 2} << "scan-shrink-1"
                                                                            << "can not found NetworkSettingID";
        QTest::newRow("the file cut after the marker") << QList<int>{mib + mib / 5} << "scan-shrink-1"
                                                       << "offset:  1258291\n";
        QTest::newRow("no thread for the second lane") << QList<int>{2 * mib + mib / 2} << "no-thread"
                                                       << "offset:  2621440\n";
    }
    void scanDecidesInFileOrder()
    {
        QFETCH(QList<int>, blocks);
        QFETCH(QString, faults);
        QFETCH(QString, outcome);
        QByteArray image = MakeFiller(3 << 20, 'q');
        for (int i = 0; i < blocks.size(); ++i)
            image.replace(blocks[i], NetworkSettingSize, MakeBlock("lane" + QByteArray::number(i) + ".example.org", 5000, 2));
        QVERIFY(WriteFile(rom, image));
        const Result r = Run({"show", rom}, faults);
        if (outcome.startsWith("offset:")) {
            QVERIFY2(r.Code == 0 && r.Err.isEmpty(), qPrintable(r.Err));
            QVERIFY2(r.Out.contains(outcome) && r.Out.contains("lane0.example.org"), qPrintable(r.Out));
        } else {
            QCOMPARE(r.Code, 1);
            QVERIFY2(r.Err.startsWith("ndsnetset: " + rom + ": ") && r.Err.contains(outcome), qPrintable(r.Err));
        }
    }

    // A marker found ends the scan's reads in both lanes: the other lane,
    // held back in the second chunk if it came to it at all, takes no
    // third of the 16.
    void scanEndsAtTheMarker()
    {
        QVERIFY(WriteFile(rom, MakeRom("first.example.org", 5000, 2, 100, (16 << 20) - 276)));
        const Result r = Run({"show", rom}, "scan-slow-1,note-scan-reads");
        QVERIFY2(r.Code == 0 && r.Out.contains("offset:  100\n"), qPrintable(r.Err));
        QVERIFY2(r.Err.count("scan read\n") <= 2 && QString(r.Err).remove("scan read\n").isEmpty(), qPrintable(r.Err));
    }

    // Every option value is checked once, before any file is opened: one
    // usage error, exit 2, whatever the ROMs (a missing one says nothing),
    // each with the Parts' message and the rule it broke.
    void badOptionValuesAreUsageErrors_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("reason");
        QTest::newRow("127-byte name") << QStringList{"--server", QString(127, 'n')} << "--server: Port server name. (127 bytes; it must be under 127)";
        QTest::newRow("empty name") << QStringList{"--server", ""} << "--server: Port server name. (empty)";
        QTest::newRow("control character in the name") << QStringList{"--server", "evil\nport:    9999"} << "Port server name. (a control character)";
        QTest::newRow("C1 control (CSI) in the name") << QStringList{"--server", QString("a") + QChar(0x9B) + "7m"} << "(a control character)";
        QTest::newRow("C1 control (NEL) in the name") << QStringList{"--server", QString("a") + QChar(0x85) + "b"} << "(a control character)";
        QTest::newRow("a zero byte by hex") << QStringList{"--server-hex", "6100"} << "--server-hex: Port server name. (a zero byte)";
        QTest::newRow("not hex") << QStringList{"--server-hex", "zz"} << "is not pairs of hexadecimal digits";
        QTest::newRow("port letters") << QStringList{"--port", "abc"} << "--port \"abc\" is not a number in decimal digits";
        // The window's field reads these as the original program did; a
        // script that gives one meant something else.
        QTest::newRow("port in hexadecimal") << QStringList{"--port", "0x10"} << "--port \"0x10\" is not a number in decimal digits";
        QTest::newRow("port in Pascal's hexadecimal") << QStringList{"--port", "$10"} << "--port \"$10\" is not a number in decimal digits";
        QTest::newRow("port with a blank and a sign") << QStringList{"--port", " +16"} << "--port \" +16\" is not a number in decimal digits";
        QTest::newRow("level in hexadecimal") << QStringList{"--latency", "0x3"} << "--latency \"0x3\" is not a number in decimal digits";
        QTest::newRow("port 0") << QStringList{"--port", "0"} << "--port \"0\": Port number error.";
        QTest::newRow("port=") << QStringList{"--port="} << "--port \"\" is not a number in decimal digits";
        QTest::newRow("port 4000000000") << QStringList{"--port", "4000000000"} << "Port number error.";
        QTest::newRow("port -5") << QStringList{"--port", "-5"} << "--port \"-5\": Range check error";
        QTest::newRow("latency 9") << QStringList{"--latency", "9"} << "latency \"9\" is not a level";
        QTest::newRow("latency 0") << QStringList{"--latency", "0"} << "not a level";
        QTest::newRow("ping, port -5: the rule of set") << QStringList{"PING", "--port", "-5"} << "--port \"-5\": Range check error";
        QTest::newRow("ping, port in hexadecimal: the rule of set") << QStringList{"PING", "--port", "$50"} << "--port \"$50\" is not a number in decimal digits";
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

    // A failed write puts the block as read back where it can, and says
    // whether it could; it never reports success.
    void failedWriteIsNeverReportedAsDone_data()
    {
        QTest::addColumn<QString>("fail");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("untouched");
        QTest::newRow("short write, disk stays full") << "pwrite-short"
                                                      << "No space left on device"
                                                      << "may be damaged" << false;
        QTest::newRow("short write, room again") << "pwrite-short-once"
                                                 << "No space left on device"
                                                 << "was put back" << true;
        QTest::newRow("write error") << "pwrite-eio"
                                     << "Input/output error"
                                     << "may be damaged" << true;
        QTest::newRow("flush to disk") << "fsync"
                                       << "Input/output error"
                                       << "was put back" << true;
        QTest::newRow("close") << "close"
                               << "Input/output error"
                               << "had been written and flushed" << false;
    }
    void failedWriteIsNeverReportedAsDone()
    {
        QFETCH(QString, fail);
        QFETCH(QString, reason);
        QFETCH(QString, outcome);
        QFETCH(bool, untouched);
        // The new name lies in the block's first half, which a short write lands.
        const Result r = Run({"set", rom, "--server", "x.org"}, fail);
        QCOMPARE(r.Code, 1);
        QVERIFY(r.Out.isEmpty());
        QVERIFY2(r.Err.contains(rom) && r.Err.contains(reason) && r.Err.contains(outcome), qPrintable(r.Err));
        if (untouched)
            QCOMPARE(ReadFile(rom), original);
        else
            QVERIFY(ReadFile(rom) != original);
        // Without the fault the same job is done.
        QCOMPARE(Run({"set", rom, "--port", "7"}).Code, 0);
    }

    void messagesFollowTheLocale_data()
    {
        QTest::addColumn<QList<QByteArray>>("env");
        QTest::addColumn<QString>("reason");
        QTest::newRow("LANG=ja_JP.UTF-8") << QList<QByteArray>{"LC_ALL=", "LC_MESSAGES=", "LANG=ja_JP.UTF-8"} << QString::fromUtf8("ポート番号が異常です。");
        QTest::newRow("LC_ALL before LANG") << QList<QByteArray>{"LC_ALL=C.UTF-8", "LANG=ja_JP.UTF-8"} << QString("Port number error.");
        QTest::newRow("LC_MESSAGES=ja") << QList<QByteArray>{"LC_ALL=", "LC_MESSAGES=ja_JP.UTF-8", "LANG=C.UTF-8"} << QString::fromUtf8("ポート番号が異常です。");
        // LANGUAGE as glibc reads it: a list, English passed over as the
        // original, and French, which these texts do not have; never in
        // the C locale, nor in one not installed.
        QTest::newRow("LANGUAGE=en:ja") << QList<QByteArray>{"LC_ALL=", "LANG=ja_JP.UTF-8", "LANGUAGE=en:ja"} << QString::fromUtf8("ポート番号が異常です。");
        QTest::newRow("LANGUAGE=en") << QList<QByteArray>{"LC_ALL=", "LANG=ja_JP.UTF-8", "LANGUAGE=en"} << QString("Port number error.");
        QTest::newRow("LANGUAGE=fr:ja") << QList<QByteArray>{"LC_ALL=", "LANG=C.UTF-8", "LC_MESSAGES=ja_JP.UTF-8", "LANGUAGE=fr:ja"} << QString::fromUtf8("ポート番号が異常です。");
        QTest::newRow("LANGUAGE=ja in the C locale") << QList<QByteArray>{"LC_ALL=C", "LANGUAGE=ja"} << QString("Port number error.");
        QTest::newRow("a locale not installed") << QList<QByteArray>{"LC_ALL=", "LANG=ja_JP.ISO-8859-15"} << QString("Port number error.");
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
        QVERIFY2(QString::fromUtf8(utf8).endsWith(QString::fromUtf8("そのようなファイルやディレクトリはありません。\n")), utf8.constData());
        o.Env = {"LC_ALL=", "LC_MESSAGES=", "LANGUAGE=", "LANG=ja_JP.ISO-8859-15"};
        r = Run({"show", missing}, o);
        QCOMPARE(r.Err, "ndsnetset: " + missing + ": No such file or directory.\n");
        o.Env = {"LC_ALL=", "LC_MESSAGES=", "LANGUAGE=", "LANG=ja_JP.UTF-8"};
        r = Run({"--help"}, o);
        QCOMPARE(r.Code, 0);
        QVERIFY2(r.Out.contains(QString::fromUtf8("遅延テストを実行します")) && r.Out.contains(QString::fromUtf8("オプション")), qPrintable(r.Out));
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
            QVERIFY2(err[0].startsWith("ndsnetset: " + missing + ": ") && err[0].count(missing) == 1, qPrintable(err[0]));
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

    // A reader does not keep another reader out; a writer is kept out by both.
    void locksOfOtherRuns()
    {
        const int fd = ::open(rom.toLocal8Bit().constData(), O_RDONLY);
        QVERIFY(::flock(fd, LOCK_SH) == 0);
        const Result show = Run({"show", rom});
        const Result set = Run({"set", rom, "--port", "9"});
        ::close(fd);
        QCOMPARE(show.Code, 0);
        QCOMPARE(set.Code, 1);
        QVERIFY2(set.Err.contains(rom) && set.Err.contains("in use by another process"), qPrintable(set.Err));
        QCOMPARE(ReadFile(rom), original);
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
        QTest::newRow("show --json >/dev/full") << QStringList{"show", "ROM", "--json"} << "full" << 1 << "No space left on device";
        QTest::newRow("show >&-") << QStringList{"show", "ROM"} << "closed" << 1 << "Bad file descriptor";
        QTest::newRow("show, broken pipe") << QStringList{"show", "ROM"} << "broken pipe" << 1 << "Broken pipe";
        QTest::newRow("--help >/dev/full") << QStringList{"--help"} << "full" << 1 << "No space left on device";
        QTest::newRow("set >/dev/full") << QStringList{"set", "ROM", "--port", "9"} << "full" << 3 << "No space left on device";
        QTest::newRow("set >&-") << QStringList{"set", "ROM", "--port", "9"} << "closed" << 3 << "Bad file descriptor";
        QTest::newRow("set, broken pipe") << QStringList{"set", "ROM", "--port", "9"} << "broken pipe" << 3 << "Broken pipe";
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
            QVERIFY2(r.Err == "ndsnetset: the setting was written; printing the result failed: " + reason + "\n", qPrintable(r.Err));
        // The ROM never takes the place of a closed standard output.
        QByteArray expected = original;
        if (args[0] == "set")
            expected.replace(700, 176, MakeBlock("ds.example.org", 9, 2));
        QCOMPARE(ReadFile(rom), expected);
    }

    // A failed ROM outranks a failed report: 1, never 3, though another ROM
    // was written; the lines say both.
    void aFailedRomOutranksAFailedReport()
    {
        RunOptions o;
        o.Stdout = "/dev/full";
        const Result r = Run({"set", rom, dir.filePath("missing.nds"), "--port", "9"}, o);
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.contains("missing.nds: ") && r.Err.contains("the setting was written; printing the result failed"), qPrintable(r.Err));
        QCOMPARE(ReadFile(rom).mid(700, 176), MakeBlock("ds.example.org", 9, 2));
    }

    void controlCharactersAreShownEscaped()
    {
        // C0, DEL and C1 (CSI, NEL here in UTF-8) and the backslash.
        const QByteArray name = "evil\nport:    9999\x01\x1f\x7f\xc2\x9b\xc2\x85\\";
        QVERIFY(WriteFile(rom, MakeRom(name, 5000, 2, 700, 300)));
        Result r = Run({"show", rom});
        QCOMPARE(r.Code, 0);
        QVERIFY2(r.Out.contains("server:  evil\\nport:    9999\\x01\\x1f\\x7f\\u009b\\u0085\\\\\nport:    5000\n"), qPrintable(r.Out));
        QCOMPARE(r.Out.count('\n'), 5);
        r = Run({"show", rom, "--json"});
        QCOMPARE(QJsonDocument::fromJson(r.Out.toUtf8()).object()["server"].toString(), QString::fromUtf8(name));
    }

    // A name, path or host on standard error is escaped the same way: each
    // message stays one line.
    void namesOnStandardErrorAreEscaped_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("shown");
        QTest::newRow("file name, show") << QStringList{"show", "DIR/no\nsuch\x1b[7m.nds"} << "no\\nsuch\\x1b[7m.nds";
        QTest::newRow("file name, C1") << QStringList{"set", QString("DIR/a") + QChar(0x9B) + "b.nds", "--port", "1"} << "a\\u009bb.nds";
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

    // Each argument is taken by its place: an option value that reads like
    // the ROM's name is no collision, and its bytes go into the block as given.
    void argumentsByTheirPlace_data()
    {
        QTest::addColumn<QByteArray>("file"); // in the temporary folder
        QTest::addColumn<QList<QByteArray>>("options");
        QTest::addColumn<QByteArray>("name"); // what the block holds then
        QTest::newRow("values that decode alike") << QByteArray("a\xff.nds") << QList<QByteArray>{"--server", "a\xfe.nds"} << QByteArray("a\xfe.nds");
        QTest::newRow("--server=, bytes kept") << QByteArray("g.nds") << QList<QByteArray>{"--server=caf\xe9"} << QByteArray("caf\xe9");
        QTest::newRow("--server the ROM's own name") << QByteArray("h.nds") << QList<QByteArray>{"--server", "PATH"} << QByteArray("PATH");
    }
    void argumentsByTheirPlace()
    {
        QFETCH(QByteArray, file);
        QFETCH(QList<QByteArray>, options);
        QFETCH(QByteArray, name);
        const QByteArray path = QFile::encodeName(dir.path()) + '/' + file;
        for (QByteArray &o : options)
            o.replace("PATH", path);
        name.replace("PATH", path);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, original.constData(), size_t(original.size())), ssize_t(original.size()));
        ::close(fd);
        const Result r = RunRaw(QList<QByteArray>{"set", path} + options);
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QByteArray expected = original;
        expected.replace(700, 176, MakeBlock(name, 5000, 2));
        QByteArray now(original.size() + 1, '\0');
        const int in = ::open(path.constData(), O_RDONLY);
        QVERIFY(in >= 0);
        now.truncate(::read(in, now.data(), size_t(now.size())));
        ::close(in);
        QCOMPARE(now, expected);
        ::unlink(path.constData());
    }

    // An ordinary user reads a ROM that only its owner may write.
    void readOnlyRomReadByAnOrdinaryUser()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to run a child as another user");
        QTemporaryDir open(QDir::tempPath() + "/ndsnetset-ro-XXXXXX");
        QVERIFY(QFile::setPermissions(open.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        const QString ro = open.filePath("ro.nds");
        QVERIFY(WriteFile(ro, original));
        QVERIFY(QFile::setPermissions(ro, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        RunOptions o;
        o.AsNobody = true;
        Result r = Run({"show", ro, "--json"}, o);
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(QJsonDocument::fromJson(r.Out.toUtf8()).object()["port"].toInteger(), 5000);
        r = Run({"set", ro, "--port", "9"}, o);
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.contains("Permission denied"), qPrintable(r.Err));
        QCOMPARE(ReadFile(ro), original);
    }

    // Where ping is not allowed, TCP measures instead, but only to a TCP
    // port (1 to 65535): past it, the failure says so and nothing is tried.
    void pingNotAllowedTriesOnlyATcpPort_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("said");
        QTest::newRow("65535: tried") << "65535"
                                      << ", and port 65535 refused the connection.";
        QTest::newRow("65536: not tried") << "65536"
                                          << "Port 65536 is no TCP port (1 to 65535), so no TCP connection was tried instead.";
    }
    void pingNotAllowedTriesOnlyATcpPort()
    {
        QFETCH(QString, port);
        QFETCH(QString, said);
        if (::geteuid() != 0)
            QSKIP("needs root to run a child as another user");
        QFile range("/proc/sys/net/ipv4/ping_group_range");
        QVERIFY(range.open(QIODevice::ReadOnly));
        const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
        if (bounds.size() == 2 && bounds[0].toLongLong() <= 65534 && 65534 <= bounds[1].toLongLong())
            QSKIP("nobody's group may ping here");
        RunOptions o;
        o.AsNobody = true;
        const Result r = Run({"ping", "127.0.0.1", "--port", port}, o);
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.contains(said), qPrintable(r.Err));
        QCOMPARE(r.Err.contains("no TCP port"), port == "65536");
    }

    // Runs of set against a path that another program keeps swapping between
    // two images: each run reads and writes one of them whole, so neither
    // changes outside its own block, and both keep marker, ID and trailer.
    void setAgainstAPathSwappedByRename()
    {
        const QString a = dir.filePath("a.nds"), b = dir.filePath("b.nds");
        const QByteArray imageA = MakeFiller(3 << 20, 'a') + MakeBlock("a.example.org", 1000, 1) + MakeFiller(1 << 20, 'b');
        const QByteArray imageB = MakeFiller(1 << 20, 'c') + MakeBlock("b.example.org", 2000, 2) + MakeFiller(3 << 20, 'd');
        QVERIFY(WriteFile(a, imageA));
        QVERIFY(WriteFile(b, imageB));
        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            const QByteArray pa = QFile::encodeName(a), pb = QFile::encodeName(b);
            while (!stop) {
                if (::renameat2(AT_FDCWD, pa.constData(), AT_FDCWD, pb.constData(), RENAME_EXCHANGE) == 0)
                    ++swaps;
                ::usleep(2000);
            }
        });
        int done = 0;
        for (int i = 1; i <= 40; ++i)
            done += Run({"set", a, "--port", QString::number(i)}).Code == 0;
        stop = true;
        swapper.join();
        QVERIFY(swaps > 0);
        QVERIFY(done > 0);
        // Which image stands at which name now is the swapper's doing.
        QByteArray first = ReadFile(a), second = ReadFile(b);
        if (first.size() > 0 && first.mid(1 << 20, 14) == "NetworkSetting")
            std::swap(first, second);
        for (const auto &[now, was, at] : {std::tuple{first, imageA, 3 << 20}, std::tuple{second, imageB, 1 << 20}}) {
            QCOMPARE(now.size(), was.size());
            QCOMPARE(now.left(at), was.left(at));
            QCOMPARE(now.mid(at + 176), was.mid(at + 176));
            QCOMPARE(now.mid(at, 144), was.mid(at, 144));           // marker, ID and name
            QCOMPARE(now.mid(at + 148, 28), was.mid(at + 148, 28)); // latency and trailer
        }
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
        QVERIFY2(lines.size() == 3 && lines[0].startsWith("ndsnetset: ") && lines[1] == "Try 'ndsnetset --help'." && lines[2].isEmpty(),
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

    void pingAndAutoLatency()
    {
        if (!PingAllowed())
            QSKIP("needs ping rights: root, CAP_NET_RAW, or net.ipv4.ping_group_range covering this group");
        Result r = Run({"ping", "127.0.0.1"});
        QCOMPARE(r.Code, 0);
        QVERIFY2(r.Out.startsWith("127.0.0.1: average ") && r.Out.endsWith(" ms, level 1 (0-79msec)\n"), qPrintable(r.Out));

        // 0.0.0.0 is this host, as the kernel reads it.
        r = Run({"ping", "0"});
        QVERIFY2(r.Code == 0 && r.Out.startsWith("0: average "), qPrintable(r.Out + r.Err));

        r = Run({"ping", "127.0.0.1", "--port", "0"});
        QCOMPARE(r.Code, 1);
        QVERIFY(r.Err.contains("Ping error!"));

        // auto measures the server that will be written.
        QVERIFY(WriteFile(rom, MakeRom("ds.example.org", 5000, 3, 700, 300)));
        r = Run({"set", rom, "--server", "127.0.0.1", "--latency", "auto"});
        QCOMPARE(r.Code, 0);
        QByteArray expected = MakeRom("ds.example.org", 5000, 3, 700, 300);
        expected.replace(700, 176, MakeBlock("127.0.0.1", 5000, 1));
        QCOMPARE(ReadFile(rom), expected);
    }

    // A session whose locale is not UTF-8 shows and stores its own bytes:
    // show prints the name in the locale's set, JSON keeps to ASCII, and a
    // name given on the command line is stored as its bytes.
    void sessionInTheLocalesOwnSet_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("Latin-1") << QByteArray("en_US.ISO-8859-1") << QByteArray("caf\xe9.example.org") << QString::fromUtf8("café.example.org");
        QTest::newRow("EUC-JP") << QByteArray("ja_JP.EUC-JP") << QByteArray("\xa4\xa2.example.org") << QString::fromUtf8("あ.example.org");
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

    // The JSON's bytes of a name that the locale cannot read go back whole
    // through set --server-hex; what is not hexadecimal is refused.
    void serverHexRoundTrip()
    {
        const QByteArray name("\x82\xa0"
                              "caf\xe9",
                              6); // Shift-JIS and Latin-1: not UTF-8
        QVERIFY(WriteFile(rom, MakeRom(name, 5000, 2, 700, 300)));
        const QByteArray before = ReadFile(rom);
        Result r = Run({"show", rom, "--json"});
        QCOMPARE(r.Code, 0);
        const QString hex = QJsonDocument::fromJson(r.OutBytes).object()["serverHex"].toString();
        QCOMPARE(hex, QString::fromLatin1(name.toHex()));
        r = Run({"set", rom, "--server", QJsonDocument::fromJson(r.OutBytes).object()["server"].toString()});
        QCOMPARE(r.Code, 0);
        QVERIFY(ReadFile(rom) != before); // the text has stand-ins: the bytes change
        r = Run({"set", rom, "--server-hex", hex});
        QCOMPARE(r.Code, 0);
        QCOMPARE(ReadFile(rom), before);
        for (const QString &bad : {QString("abc"), QString("zz"), QString("6100")}) {
            r = Run({"set", rom, "--server-hex", bad});
            QCOMPARE(r.Code, 2);
            QCOMPARE(ReadFile(rom), before);
        }
        QCOMPARE(Run({"set", rom, "--server", "a", "--server-hex", "61"}).Code, 2);
    }

    // A file moved over the ROM meanwhile (mv other.nds ROM): the success
    // that is reported is true of the path. During the measurement the file
    // is not held, and the write finds another block there; during the write
    // the path is found to name another file afterwards. Either way exit 1
    // and the file at the path as it was moved there.
    void fileReplacedDuringSet_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("measure");
        QTest::newRow("during the measurement") << "rename-during-measure"
                                                << "was changed by another program since it was read" << true;
        QTest::newRow("during the write") << "rename-during-write"
                                          << "the file was replaced while the setting was written" << false;
        QTest::newRow("during the write after a measurement") << "rename-during-write"
                                                              << "the file was replaced while the setting was written" << true;
    }
    void fileReplacedDuringSet()
    {
        QFETCH(QString, fault);
        QFETCH(QString, said);
        QFETCH(bool, measure);
        if (!PingAllowed())
            QSKIP("needs ping rights: root, CAP_NET_RAW, or net.ipv4.ping_group_range covering this group");
        const QString other = rom + ".other";
        const QByteArray otherBytes = MakeRom("other.example.org", 7000, 4, 300, 100);
        QVERIFY(WriteFile(rom, MakeRom("127.0.0.1", 5000, 3, 700, 300)));
        QVERIFY(WriteFile(other, otherBytes));
        RunOptions o;
        o.Fail = fault;
        o.Env << "NDS_RENAME_FROM=" + QFile::encodeName(other) << "NDS_RENAME_TO=" + QFile::encodeName(rom);
        const QStringList args = measure ? QStringList{"set", rom, "--latency", "auto"} : QStringList{"set", rom, "--port", "9"};
        const Result r = Run(args, o);
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.contains(said), qPrintable(r.Err));
        QVERIFY2(r.Out.isEmpty(), qPrintable(r.Out));
        QCOMPARE(ReadFile(rom), otherBytes);
    }
    // Several ROMs in one call: each on its own, one failure stops none of
    // the others, each failure one line naming its file; exit 1.
    void severalRomsInOneCall()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to run a child as another user (root may write a read-only file)");
        QTemporaryDir open(QDir::tempPath() + "/ndsnetset-many-XXXXXX");
        QVERIFY(QFile::setPermissions(open.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        const QString good = open.filePath("good.nds"), missing = open.filePath("missing.nds"), noBlock = open.filePath("noblock.nds"),
                      readOnly = open.filePath("ro.nds"), good2 = open.filePath("good2.nds");
        const QByteArray plain = MakeFiller(4096, 'q');
        QVERIFY(WriteFile(good, original) && WriteFile(good2, original) && WriteFile(noBlock, plain) && WriteFile(readOnly, original));
        for (const QString &f : {good, good2, noBlock})
            QVERIFY(QFile::setPermissions(f, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther));
        QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadOther));
        RunOptions o;
        o.AsNobody = true;
        const QStringList all{good, missing, noBlock, readOnly, good2};
        Result r = Run(QStringList{"set"} + all + QStringList{"--port", "9"}, o);
        QCOMPARE(r.Code, 1);
        const QStringList errors = r.Err.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(errors.size(), 3);
        QVERIFY2(errors[0].contains(missing) && errors[1].contains(noBlock) && errors[2].contains(readOnly), qPrintable(r.Err));
        QVERIFY2(errors[2].contains("Permission denied"), qPrintable(r.Err));
        QByteArray nine = original;
        nine.replace(700 + 144, 4, QByteArray("\x09\0\0\0", 4));
        QCOMPARE(ReadFile(good), nine);
        QCOMPARE(ReadFile(good2), nine);
        QCOMPARE(ReadFile(noBlock), plain);
        QCOMPARE(ReadFile(readOnly), original);
        // The text names each file; one report after another, a blank line between.
        QCOMPARE(r.Out, QString("file:    %1\noffset:  700\nserver:  ds.example.org\nport:    5000 -> 9\nlatency: 2 (80-158msec)\n\n"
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

    // check: exit 0 when every ROM carries the values, 1 with a line for
    // each that does not (expected and found), 2 on bad usage; it writes
    // nothing.
    void checkWhatWasReleased()
    {
        const QString other = dir.filePath("other.nds");
        QByteArray nine = original;
        nine.replace(700 + 144, 4, QByteArray("\x09\0\0\0", 4));
        QVERIFY(WriteFile(other, nine));
        Result r = Run({"check", rom, other, "--server", "ds.example.org", "--port", "5000", "--latency", "2"});
        QCOMPARE(r.Code, 1);
        QCOMPARE(r.Err, QString("ndsnetset: %1: port expected 5000, found 9\n").arg(other));
        QCOMPARE(r.Out, QString("%1: as expected\n").arg(rom));
        QCOMPARE(Run({"check", rom, "--port", "5000", "--latency", "2"}).Code, 0);
        r = Run({"check", rom, "--latency", "3"});
        QCOMPARE(r.Code, 1);
        QCOMPARE(r.Err, QString("ndsnetset: %1: latency expected 3 (159-238msec), found 2 (80-158msec)\n").arg(rom));
        r = Run({"check", rom, other, "--server-hex", "61", "--json"});
        QCOMPARE(r.Code, 1);
        const QList<QByteArray> lines = r.OutBytes.split('\n');
        const QJsonObject second = QJsonDocument::fromJson(lines[1]).object();
        QCOMPARE(second["file"].toString(), other);
        QCOMPARE(second["ok"].toBool(true), false);
        QCOMPARE(second["error"].toString(), QString("mismatch"));
        QVERIFY(!QJsonDocument::fromJson(Run({"check", rom, "--port", "5000", "--json"}).OutBytes).object().contains("error"));
        const QJsonObject m = second["mismatches"].toArray()[0].toObject();
        QCOMPARE(m["field"].toString(), "server");
        QCOMPARE(m["expected"].toString(), "61");
        QCOMPARE(m["found"].toString(), QString::fromLatin1(QByteArray("ds.example.org").toHex()));
        // As cmp and diff: 1 for a difference alone, 2 where a ROM could not
        // be read or the report not printed, whatever else differs.
        const QString missing = dir.filePath("missing.nds");
        QCOMPARE(Run({"check", rom, missing, "--port", "5000"}).Code, 2);
        QCOMPARE(Run({"check", other, missing, "--port", "5000"}).Code, 2);
        RunOptions full;
        full.Stdout = "/dev/full";
        QCOMPARE(Run({"check", rom, "--port", "5000"}, full).Code, 2);
        // --quiet: only what needs a look, in text and JSON alike.
        r = Run({"check", rom, other, missing, "--port", "5000", "--quiet"});
        QCOMPARE(r.Code, 2);
        QVERIFY(r.Out.isEmpty());
        QCOMPARE(r.Err.count('\n'), 2);
        r = Run({"check", rom, other, "--port", "5000", "--quiet", "--json"});
        QCOMPARE(r.Code, 1);
        QCOMPARE(r.OutBytes.count('\n'), 1);
        QCOMPARE(QJsonDocument::fromJson(r.OutBytes).object()["file"].toString(), other);
        QCOMPARE(Run({"show", rom, "--quiet"}).Code, 2);
        for (const QStringList &bad : {QStringList{"check", rom}, QStringList{"check", rom, "--latency", "auto"},
                                       QStringList{"check", rom, "--port", "0"}, QStringList{"check", rom, "--port", "1", "--output", "x"}})
            QCOMPARE(Run(bad).Code, 2);
        QCOMPARE(ReadFile(rom), original);
        QCOMPARE(ReadFile(other), nine);
    }

    // --files-from: the names one a line, or ended by zero bytes with
    // --null (a name may hold a line's end), from a file or standard input,
    // after those given; one run, one status.
    void namesFromAList()
    {
        const QByteArray odd = QFile::encodeName(dir.filePath("we\nird.nds"));
        QVERIFY(WriteFile(QFile::decodeName(odd), original));
        const QByteArray lines = QFile::encodeName(dir.filePath("list.txt")), nul = QFile::encodeName(dir.filePath("list.nul"));
        QVERIFY(WriteFile(QFile::decodeName(lines), QFile::encodeName(rom) + "\n\n" + QFile::encodeName(dir.filePath("missing.nds")) + "\n"));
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
        QCOMPARE(QJsonDocument::fromJson(r.OutBytes.split('\n')[0]).object()["fileHex"].toString(), QString::fromLatin1(odd.toHex()));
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

    // A run never replaces a copy it made, --force or not (as cp will not
    // overwrite a file it just created): the second ROM fails, naming both.
    void copiesOfOneRunAreNeverReplaced()
    {
        QTemporaryDir t;
        QVERIFY(QDir(t.path()).mkpath("x") && QDir(t.path()).mkpath("y") && QDir(t.path()).mkpath("same"));
        const QString x = t.filePath("x/game.nds"), y = t.filePath("y/game.nds");
        QVERIFY(WriteFile(x, MakeRom("x.example", 1, 1)) && WriteFile(y, MakeRom("y.example", 2, 2)));
        const Result r = Run({"set", x, y, "--port", "5555", "--output", t.filePath("same") + "/", "--force"});
        QCOMPARE(r.Code, 1);
        QCOMPARE(r.Err.count('\n'), 1);
        QVERIFY2(r.Err.startsWith("ndsnetset: " + y + ": ") && r.Err.contains(x), qPrintable(r.Err));
        QByteArray expected = MakeRom("x.example", 5555, 1);
        QCOMPARE(ReadFile(t.filePath("same/game.nds")), expected);
        QCOMPARE(QDir(t.filePath("same")).entryList(QDir::Files | QDir::Hidden), QStringList{"game.nds"});
    }

    // Nor through another name for it: a link to a copy already in place
    // (a limit on open files this low puts each copy in place before the
    // next ROM).
    void copiesOfOneRunAreNeverReplacedThroughALink()
    {
        QTemporaryDir t;
        QVERIFY(QDir(t.path()).mkpath("out"));
        const QString x = t.filePath("game.nds"), y = t.filePath("other.nds");
        QVERIFY(WriteFile(x, MakeRom("x.example", 1, 1)) && WriteFile(y, MakeRom("y.example", 2, 2)));
        QVERIFY(QFile::link("game.nds", t.filePath("out/other.nds")));
        RunOptions o;
        o.Prefix = {"/usr/bin/prlimit", "--nofile=17:17"}; // batches of one
        const Result r = Run({"set", x, y, "--port", "5555", "--output", t.filePath("out"), "--force"}, o);
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.startsWith("ndsnetset: " + y + ": " + t.filePath("out/other.nds") + ": This run puts its copy of " + x + " there"), qPrintable(r.Err));
        QCOMPARE(ReadFile(t.filePath("out/game.nds")), MakeRom("x.example", 5555, 1));
        QVERIFY(QFileInfo(t.filePath("out/other.nds")).isSymLink());
    }

    // set says old -> new for each field that changes. A ROM that already
    // carries the values is not written (no new time); a dry run prints
    // the same and writes nothing.
    void unchangedAndDryRunWriteNothing()
    {
        const QDateTime old = QDateTime::currentDateTime().addDays(-3);
        auto age = [&] {
            QFile f(rom);
            return f.open(QIODevice::ReadWrite) && f.setFileTime(old, QFileDevice::FileModificationTime);
        };
        QVERIFY(age());
        Result r = Run({"set", rom, "--port", "6000", "--latency", "3", "--dry-run"});
        QCOMPARE(r.Code, 0);
        QVERIFY2(r.Out.contains("port:    5000 -> 6000\nlatency: 2 (80-158msec) -> 3 (159-238msec)\ndry run: nothing written\n"), qPrintable(r.Out));
        QCOMPARE(ReadFile(rom), original);
        QCOMPARE(QFileInfo(rom).lastModified(), old);
        r = Run({"set", rom, "--port", "6000", "--dry-run", "--json"});
        QJsonObject o = QJsonDocument::fromJson(r.OutBytes).object();
        QCOMPARE(o["changed"].toArray(), QJsonArray{"port"});
        QCOMPARE(o["before"].toObject()["port"].toInteger(), 5000);
        QCOMPARE(o["port"].toInteger(), 6000);
        QCOMPARE(o["written"].toBool(true), false);
        QCOMPARE(QFileInfo(rom).lastModified(), old);

        r = Run({"set", rom, "--server", "ds.example.org", "--port", "5000", "--latency", "2"});
        QCOMPARE(r.Code, 0);
        QVERIFY2(r.Out.endsWith("port:    5000\nlatency: 2 (80-158msec)\nunchanged: the ROM already carries these values; not written\n"),
                 qPrintable(r.Out));
        QCOMPARE(QFileInfo(rom).lastModified(), old);
        r = Run({"set", rom, "--port", "6000", "--json"});
        o = QJsonDocument::fromJson(r.OutBytes).object();
        QCOMPARE(o["written"].toBool(), true);
        QVERIFY(QFileInfo(rom).lastModified() > old);
    }

    // The JSON path is the path as given (a script matches it to its own),
    // and its bytes come whole where they are no UTF-8.
    void jsonPathAsGiven()
    {
        const QString relative = QDir::current().relativeFilePath(rom);
        const QByteArray latin1 = QFile::encodeName(dir.path()) + "/caf\xe9.nds";
        const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0 && ::write(fd, original.constData(), size_t(original.size())) == original.size());
        ::close(fd);
        const Result r = RunRaw({"show", relative.toUtf8(), latin1, "--json"});
        QCOMPARE(r.Code, 0);
        const QList<QByteArray> lines = r.OutBytes.split('\n');
        QCOMPARE(QJsonDocument::fromJson(lines[0]).object()["file"].toString(), relative);
        QCOMPARE(QJsonDocument::fromJson(lines[1]).object()["fileHex"].toString(), QString::fromLatin1(latin1.toHex()));
        ::unlink(latin1.constData());
    }

    // --latency auto over many ROMs measures each server and port once: a
    // server that drops ping, measured by TCP, sees one test's 24
    // connections for three ROMs.
    void autoLatencyOncePerServer()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to create a network namespace");
        QList<QString> roms;
        for (const char *n : {"a.nds", "b.nds", "c.nds"})
            roms << dir.filePath(n);
        int connections = -1;
        Result r, failed, failedJson, failedPing, silent;
        const QString failure = InNamespace([&] {
            const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t n = sizeof a;
            if (::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listener, 256) != 0 ||
                ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n) != 0)
                return;
            for (const QString &f : roms)
                WriteFile(f, MakeRom("127.0.0.1", ntohs(a.sin_port), 1));
            r = Run(QStringList{"set"} + roms + QStringList{"--latency", "auto"});
            connections = 0;
            ::fcntl(listener, F_SETFL, O_NONBLOCK);
            for (int c; (c = ::accept(listener, nullptr, nullptr)) >= 0; ++connections)
                ::close(c);
            ::close(listener);
            // Now the port refuses too: one line for each ROM, naming it.
            failed = Run(QStringList{"set"} + roms.mid(0, 2) + QStringList{"--latency", "auto"});
            failedJson = Run({"ping", "127.0.0.1", "--port", QString::number(ntohs(a.sin_port)), "--json"});
            failedPing = Run({"ping", "127.0.0.1", "--port", QString::number(ntohs(a.sin_port))});
            silent = Run({"ping", "127.0.0.1"});
        });
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        QCOMPARE(r.Code, 0);
        QCOMPARE(r.Out.count("measured: average"), 3);
        QCOMPARE(connections, 24);
        QCOMPARE(failed.Code, 1);
        const QStringList lines = failed.Err.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        for (int i = 0; i < 2; ++i)
            QVERIFY2(lines[i].startsWith("ndsnetset: " + roms[i] + ": 127.0.0.1: Ping error! Please confirm the server setting.") &&
                         lines[i].contains("refused the connection"),
                     qPrintable(failed.Err));
        // A host that fails two ways (no echo reply, the port refused) is
        // one line, naming it.
        QCOMPARE(failedPing.Code, 1);
        QCOMPARE(failedPing.Err.count('\n'), 1);
        QVERIFY2(failedPing.Err.startsWith("ndsnetset: 127.0.0.1: ") && failedPing.Err.contains("refused the connection"), qPrintable(failedPing.Err));
        // Its reasons as whole sentences, one after the other.
        QCOMPARE(silent.Code, 1);
        QCOMPARE(silent.Err, QString("ndsnetset: 127.0.0.1: Ping error! Please confirm the server setting. No reply within 1000 ms. "
                                     "With --port N the time of a TCP connection to the server's port N would be measured instead.\n"));
        // The measurement's failure has its kind in JSON too.
        QCOMPARE(failedJson.Code, 1);
        const QJsonObject m = QJsonDocument::fromJson(failedJson.Out.toUtf8()).object();
        QCOMPARE(m["error"].toString(), QString("no-reply"));
        QCOMPARE(m["method"].toString(), QString("tcp"));
    }

    // --output: the patched image appears whole at COPY or not at all; the
    // ROM is only read. A full disk, a failing write, flush or close, and a
    // kill mid-copy leave no COPY and no temporary file.
    void patchedCopy_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("no fault") << "";
        QTest::newRow("full disk mid-copy") << "pwrite-short";
        QTest::newRow("write error") << "pwrite-eio";
        QTest::newRow("flush fails") << "fsync";
        QTest::newRow("close fails") << "close";
        QTest::newRow("killed mid-copy") << "pwrite-stall";
        QTest::newRow("full disk in the kernel's copy") << "cfr-enospc";
        // Where the kernel has no copy for these files, reads and writes.
        QTest::newRow("no kernel copy") << "no-copy-file-range";
        // Where the copy cannot be named by its descriptor, through /proc.
        QTest::newRow("no naming by descriptor") << "no-empty-path-link";
    }
    void patchedCopy()
    {
        QFETCH(QString, fault);
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-copy-XXXXXX");
        const QByteArray big = MakeFiller(3 << 20, 'a') + MakeBlock("ds.example.org", 5000, 2) + MakeFiller(3 << 20, 'z');
        QVERIFY(WriteFile(rom, big));
        QVERIFY(QFile::setPermissions(rom, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        const QString copy = out.filePath("copy.nds");
        const QStringList args{"set", rom, "--port", "9", "--output", copy};
        if (fault == "pwrite-stall") {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("LD_PRELOAD", FAILING_IO_PATH);
            env.insert("NDS_FAIL", fault);
            env.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":verify_asan_link_order=0");
            p.setProcessEnvironment(env);
            p.start(NDSNETSET_PATH, args);
            QVERIFY(p.waitForStarted());
            QThread::msleep(700);
            p.kill();
            QVERIFY(p.waitForFinished());
        } else {
            const bool works = fault.isEmpty() || fault == "no-copy-file-range" || fault == "no-empty-path-link";
            const Result r = fault.isEmpty() ? Run(args) : Run(args, fault);
            if (works) {
                QVERIFY2(r.Code == 0, qPrintable(r.Err));
                QByteArray patched = big;
                patched.replace((3 << 20) + 144, 4, QByteArray("\x09\0\0\0", 4));
                QCOMPARE(ReadFile(copy), patched);
                // The ROM's permission bits, less what the umask forbids (022 here).
                QCOMPARE(QFileInfo(copy).permissions() & 0x7777, QFileInfo(rom).permissions() & 0x7777);
                QVERIFY(r.Out.startsWith("file:    " + copy + "\n"));
            } else {
                QCOMPARE(r.Code, 1);
                QVERIFY2(r.Err.contains("No copy was made, and nothing of it was left behind."), qPrintable(r.Err));
            }
        }
        QCOMPARE(ReadFile(rom), big);
        if (!fault.isEmpty() && fault != "no-copy-file-range" && fault != "no-empty-path-link")
            QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // Copies into a folder are committed together, yet each is reported on
    // its own, in the ROMs' order, once it is on the disk: a ROM that fails
    // between them keeps its place, a copy whose flush fails is the only
    // one missing, and a folder whose flush fails takes back every copy in
    // it, each reported.
    void copiesCommittedTogether_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("outcomes"); // per ROM: + a copy, - a failure
        QTest::newRow("no fault") << ""
                                  << "++-++";
        // The fault fails the first flush of the file written last: r1's,
        // whose batch r2's failure commits.
        QTest::newRow("a copy's flush fails") << "fsync"
                                              << "+--++";
        QTest::newRow("the folder's flush fails") << "fsync-folder"
                                                  << "-----";
    }
    void copiesCommittedTogether()
    {
        QFETCH(QString, fault);
        QFETCH(QString, outcomes);
        QTemporaryDir in(QDir::tempPath() + "/ndsnetset-batch-in-XXXXXX"), out(QDir::tempPath() + "/ndsnetset-batch-XXXXXX");
        QStringList args{"set", "--port", "9", "--output", out.path(), "--json"};
        for (int i = 0; i < outcomes.size(); ++i) {
            const QString path = in.filePath(QString("r%1.nds").arg(i));
            QVERIFY(WriteFile(path, i == 2 ? QByteArray(500, 'x') : MakeRom("ds.example.org", 5000, 2, 100 + i, 50)));
            args << path;
        }
        const Result r = fault.isEmpty() ? Run(args) : Run(args, fault);
        QCOMPARE(r.Code, outcomes.contains('-') ? 1 : 0);
        const QStringList lines = r.Out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), outcomes.size());
        for (int i = 0; i < outcomes.size(); ++i) {
            const QJsonObject o = QJsonDocument::fromJson(lines[i].toUtf8()).object();
            const QString copy = out.filePath(QString("r%1.nds").arg(i));
            QCOMPARE(o["source"].toString(), in.filePath(QString("r%1.nds").arg(i)));
            QCOMPARE(o["ok"].toBool(true) && o["file"].toString() == copy, outcomes[i] == '+');
            QCOMPARE(QFile::exists(copy), outcomes[i] == '+');
        }
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), int(outcomes.count('+')));
    }

    // A batch's lines go out together, but a failure's line on standard
    // error still comes after the lines of the ROMs before it.
    void aFailureAfterTheLinesBeforeIt()
    {
        QTemporaryDir in(QDir::tempPath() + "/ndsnetset-order-in-XXXXXX"), out(QDir::tempPath() + "/ndsnetset-order-XXXXXX");
        const QString r0 = in.filePath("r0.nds"), r1 = in.filePath("r1.nds");
        QVERIFY(WriteFile(r0, original) && WriteFile(r1, original));
        RunOptions o;
        o.Fail = "fsync"; // the flush of the copy written last: r1's
        o.Prefix = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
        const Result r = Run({"set", r0, r1, "--port", "9", "--output", out.path()}, o);
        QCOMPARE(r.Code, 1);
        const qsizetype line0 = r.Out.indexOf("file:    " + out.filePath("r0.nds")), failure = r.Out.indexOf("ndsnetset: " + r1);
        QVERIFY2(line0 >= 0 && failure > line0, qPrintable(r.Out));
    }

    // Each copy that waits holds an open file: a run over more ROMs than it
    // may open files at once still makes every copy, and one batch (one
    // flush of the folder) serves as many copies as it may open (its soft
    // limit raised as far as the hard one lets), but a quarter kept for the
    // rest (16 to 64); the whole file system is never flushed.
    void moreCopiesThanOpenFiles_data()
    {
        QTest::addColumn<QByteArray>("limit");
        QTest::addColumn<int>("flushes");
        QTest::newRow("soft limit raised") << QByteArray("--nofile=100:5000") << 1;
        QTest::newRow("hard limit") << QByteArray("--nofile=100:100") << 2; // 75 at a time
        QTest::newRow("a low limit") << QByteArray("--nofile=65:65") << 4;  // 49 at a time
    }
    void moreCopiesThanOpenFiles()
    {
        QFETCH(QByteArray, limit);
        QFETCH(int, flushes);
        QTemporaryDir in(QDir::tempPath() + "/ndsnetset-many-in-XXXXXX"), out(QDir::tempPath() + "/ndsnetset-many-XXXXXX");
        QStringList args{"set", "--port", "9", "--output", out.path()};
        for (int i = 0; i < 150; ++i) {
            const QString path = in.filePath(QString("r%1.nds").arg(i));
            QVERIFY(WriteFile(path, original));
            args << path;
        }
        RunOptions o;
        o.Prefix = {"/usr/bin/prlimit", limit};
        o.Fail = "note-folder-flush,note-syncfs";
        const Result r = Run(args, o);
        QCOMPARE(r.Code, 0);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), 150);
        QCOMPARE(r.Err, QString("folder-flush\n").repeated(flushes));
    }

    // What the copy keeps: a file that appears at COPY while the copy is
    // written is not replaced without --force (the link refuses it); a
    // folder whose flush fails takes the copy back; a set-id ROM gives a
    // copy without the set-id bits.
    void copyKeepsItsPromises()
    {
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-promise-XXXXXX");
        const QString copy = out.filePath("copy.nds"), other = out.filePath("other");
        const QByteArray otherBytes = MakeRom("other.example.org", 7000, 4, 300, 100);
        QVERIFY(WriteFile(other, otherBytes));
        RunOptions o;
        o.Fail = "rename-during-write";
        o.Env << "NDS_RENAME_FROM=" + QFile::encodeName(other) << "NDS_RENAME_TO=" + QFile::encodeName(copy);
        Result r = Run({"set", rom, "--port", "9", "--output", copy}, o);
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.contains("already exists"), qPrintable(r.Err));
        QCOMPARE(ReadFile(copy), otherBytes);
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"copy.nds"});
        QVERIFY(QFile::remove(copy));

        r = Run({"set", rom, "--port", "9", "--output", copy}, "fsync-folder");
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.contains("No copy was made"), qPrintable(r.Err));
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

        QVERIFY(::chmod(QFile::encodeName(rom).constData(), 06755) == 0);
        r = Run({"set", rom, "--port", "9", "--output", copy});
        ::chmod(QFile::encodeName(rom).constData(), 0644);
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(copy).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07000, 0u);
        QCOMPARE(st.st_mode & 0111, 0111u);
        // A copy is made though the ROM holds the values already: it was asked for.
        QVERIFY(QFile::remove(copy));
        QVERIFY(WriteFile(rom, original));
        r = Run({"set", rom, "--port", "5000", "--output", copy});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(ReadFile(copy), original);
        // A ROM of mode 000 gives a copy of mode 000, as documented.
        QVERIFY(QFile::remove(copy));
        QVERIFY(::chmod(QFile::encodeName(rom).constData(), 0) == 0);
        r = Run({"set", rom, "--port", "9", "--output", copy});
        ::chmod(QFile::encodeName(rom).constData(), 0644);
        if (::geteuid() == 0) {
            QVERIFY2(r.Code == 0, qPrintable(r.Err));
            QVERIFY(::stat(QFile::encodeName(copy).constData(), &st) == 0);
            QCOMPARE(st.st_mode & 07777, 0u);
        }
        // A copy's failure names the ROM, then the copy, then why.
        r = Run({"set", rom, "--port", "9", "--output", dir.filePath("nowhere/copy.nds")});
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.startsWith("ndsnetset: " + rom + ": " + dir.filePath("nowhere/copy.nds") + ": No such file or directory."), qPrintable(r.Err));
    }

    // Where the file system has no unnamed files (FAT, exFAT, NFSv3, CIFS)
    // the copy is written under a temporary name beside it: put in place
    // whole, and removed when the run is ended by SIGTERM, SIGINT or SIGHUP
    // mid-copy (the run still ends by that signal).
    void namedTemporaryCopy_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("no signal") << 0;
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void namedTemporaryCopy()
    {
        QFETCH(int, signal);
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-named-XXXXXX");
        const QByteArray big = MakeFiller(3 << 20, 'a') + MakeBlock("ds.example.org", 5000, 2) + MakeFiller(3 << 20, 'z');
        QVERIFY(WriteFile(rom, big));
        const QString copy = out.filePath("copy.nds");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", FAILING_IO_PATH);
        env.insert("NDS_FAIL", signal ? "no-tmpfile,pwrite-stall" : "no-tmpfile");
        env.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        p.setProcessEnvironment(env);
        p.start(NDSNETSET_PATH, {"set", rom, "--port", "9", "--output", copy});
        QVERIFY(p.waitForStarted());
        QStringList during;
        if (signal) {
            // The temporary file is there, named, while the copy stalls.
            for (int i = 0; i < 100 && during.isEmpty(); ++i) {
                QThread::msleep(20);
                during = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
            }
            ::kill(pid_t(p.processId()), signal);
        }
        QVERIFY(p.waitForFinished(20000));
        if (!signal) {
            QCOMPARE(p.exitCode(), 0);
            QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"copy.nds"});
            QCOMPARE(ReadFile(copy).size(), big.size());
            return;
        }
        QCOMPARE(during.size(), 1);
        QVERIFY2(QRegularExpression("^\\.ndsnetset-[0-9a-z]{8}\\.part$").match(during[0]).hasMatch(), qPrintable(during[0]));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit); // ended by the signal
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(ReadFile(rom), big);
    }

    // A dry run checks all that the run would short of writing, and says
    // what the run would say: the same lines, the same JSON, the same status.
    void dryRunPredictsTheRun_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("code");
        QTest::newRow("the copy exists") << "exists" << 1;
        QTest::newRow("the copy exists, --force") << "exists,force" << 0;
        QTest::newRow("no such folder") << "no-folder" << 1;
        QTest::newRow("the copy is the ROM") << "is-rom" << 1;
        QTest::newRow("two ROMs, one copy") << "same-copy" << 1;
        QTest::newRow("the ROM in use, in place") << "locked" << 1;
        QTest::newRow("a ROM in use, copied") << "locked,copy" << 0;
    }
    void dryRunPredictsTheRun()
    {
        QFETCH(QString, situation);
        QFETCH(int, code);
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-dry-XXXXXX");
        const QString copy = out.filePath("game.nds"), second = dir.filePath("again/game.nds");
        QVERIFY(WriteFile(rom, original));
        QStringList args{"set", rom, "--port", "9"};
        if (situation.startsWith("exists")) {
            QVERIFY(WriteFile(copy, "old"));
            args << "--output" << copy;
        } else if (situation == "no-folder") {
            args << "--output" << out.filePath("missing/game.nds");
        } else if (situation == "is-rom") {
            args << "--output" << rom << "--force";
        } else if (situation == "same-copy") {
            QVERIFY(QDir().mkpath(dir.filePath("again")));
            QVERIFY(WriteFile(second, original));
            args << second << "--output" << out.path() << "--force";
        } else if (situation == "locked,copy") {
            args << "--output" << copy;
        }
        if (situation.endsWith("force") && !args.contains("--force"))
            args << "--force";
        int lock = -1;
        if (situation.startsWith("locked")) {
            lock = ::open(QFile::encodeName(rom).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(lock >= 0 && ::flock(lock, LOCK_SH) == 0);
        }
        const Result dry = Run(args + QStringList{"--dry-run"});
        const Result dryJson = Run(args + QStringList{"--dry-run", "--json"});
        QCOMPARE(dry.Code, code);
        QCOMPARE(dryJson.Code, code);
        QCOMPARE(ReadFile(rom), original);
        const Result json = Run(args + QStringList{"--json"});
        if (lock >= 0)
            ::close(lock);
        QCOMPARE(json.Code, code);
        QCOMPARE(dryJson.Err, json.Err);
        // Line by line, the same but for the dry run's own mark.
        const QList<QByteArray> a = dryJson.OutBytes.split('\n'), b = json.OutBytes.split('\n');
        QCOMPARE(a.size(), b.size());
        for (qsizetype i = 0; i < a.size(); ++i) {
            QJsonObject x = QJsonDocument::fromJson(a[i]).object(), y = QJsonDocument::fromJson(b[i]).object();
            QCOMPARE(x.take("dryRun").toBool(), x.value("ok").toBool());
            x.remove("written"), y.remove("written");
            QCOMPARE(x, y);
        }
        if (code != 0)
            QCOMPARE(dry.Err, json.Err);
    }

    // --parents: each copy at the ROM's path as given, below the folder,
    // folders made as needed; never outside it.
    void copiesKeepTheirFolders()
    {
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-parents-XXXXXX");
        QTemporaryDir elsewhere(QDir::tempPath() + "/ndsnetset-elsewhere-XXXXXX");
        const QString here = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        QVERIFY(QDir().mkpath("eu") && QDir().mkpath("us"));
        QVERIFY(WriteFile("eu/game.nds", original) && WriteFile("us/game.nds", original));
        Result r = Run({"set", "eu/game.nds", "us/game.nds", "--port", "9", "--output", out.path(), "--parents"});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(ReadFile(out.filePath("eu/game.nds")).mid(700 + 144, 4), QByteArray("\x09\0\0\0", 4));
        QCOMPARE(ReadFile(out.filePath("us/game.nds")).size(), original.size());
        // Without --parents the two would meet in one name.
        QTemporaryDir flat(QDir::tempPath() + "/ndsnetset-flat-XXXXXX");
        QCOMPARE(Run({"set", "eu/game.nds", "us/game.nds", "--port", "9", "--output", flat.path()}).Code, 1);
        for (const QString &away : {QString("../x.nds"), QString("eu/../../x.nds"), rom})
            QCOMPARE(Run({"set", away, "--port", "9", "--output", out.path(), "--parents"}).Code, 2);
        QCOMPARE(Run({"set", "eu/game.nds", "--port", "9", "--output", out.filePath("eu/game.nds"), "--parents"}).Code, 2);
        // A link inside the folder leads nowhere: no copy outside it.
        QVERIFY(QDir().mkpath("deep"));
        QVERIFY(WriteFile("deep/game.nds", original));
        QVERIFY(QFile::link(elsewhere.path(), out.filePath("deep")));
        r = Run({"set", "deep/game.nds", "--port", "9", "--output", out.path(), "--parents", "--json"});
        QCOMPARE(r.Code, 1);
        QCOMPARE(QJsonDocument::fromJson(r.OutBytes).object()["error"].toString(), QString("copy-folder"));
        QVERIFY(!QFileInfo::exists(elsewhere.filePath("game.nds")));
        QVERIFY(QDir::setCurrent(here));
    }

    // Folder names are bytes: one that is no text in the locale's set
    // (0xFE; EUC-JP under a UTF-8 locale) takes copies as any other does,
    // of one ROM and of several, and --parents makes the ROM's folder by
    // its own bytes (never a look-alike in U+FFFD).
    void foldersNamedInBytes_data()
    {
        QTest::addColumn<QByteArray>("folder"); // --output's
        QTest::addColumn<QByteArray>("from");   // the ROMs'
        QTest::addColumn<QByteArray>("locale"); // empty: the test's own
        QTest::newRow("0xFE and 0xFD") << QByteArray("out\xfe") << QByteArray("src\xfd") << QByteArray();
        // "出力" and "元" in EUC-JP.
        QTest::newRow("EUC-JP under UTF-8") << QByteArray("\xbd\xd0\xce\xcf") << QByteArray("\xb8\xb5") << QByteArray("C.UTF-8");
        QTest::newRow("EUC-JP under EUC-JP") << QByteArray("\xbd\xd0\xce\xcf") << QByteArray("\xb8\xb5") << QByteArray("ja_JP.EUC-JP");
    }
    void foldersNamedInBytes()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, locale);
        RunOptions o;
        if (!locale.isEmpty()) {
            const QByteArray where = locale == "C.UTF-8" ? QByteArray("/usr/lib/locale") : MadeLocale(locale);
            if (where.isEmpty())
                QSKIP("localedef cannot make the locale (Debian's locales package brings its sources)");
            o.Env << "LOCPATH=" + where << "LC_ALL=" + locale;
        }
        QTemporaryDir t;
        const QString here = QDir::currentPath();
        QVERIFY(QDir::setCurrent(t.path()));
        // QTemporaryDir cannot remove what is no text: rm can.
        const auto back = qScopeGuard([&] {
            QDir::setCurrent(here);
            QProcess::execute("rm", {"-rf", "--", t.path()});
        });
        const QByteArray a = from + "/a.nds", b = from + "/b.nds";
        QVERIFY(::mkdir(folder.constData(), 0755) == 0 && ::mkdir(from.constData(), 0755) == 0);
        QVERIFY(::mkdir((folder + "2").constData(), 0755) == 0);
        for (const QByteArray &rom : {a, b}) {
            const int fd = ::open(rom.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0 && ::write(fd, original.constData(), size_t(original.size())) == original.size());
            ::close(fd);
        }
        const QByteArray patched = original.left(700 + 144) + QByteArray("\x09\0\0\0", 4) + original.mid(700 + 148);
        Result r = RunRaw({"set", a, "--port", "9", "--output", folder + "/"}, o);
        QVERIFY2(r.Code == 0, r.ErrBytes.constData());
        QCOMPARE(ReadBytesAt(folder + "/a.nds"), patched);
        // The locale reads the name: it is printed as the bytes it is.
        if (locale == "ja_JP.EUC-JP")
            QVERIFY2(r.OutBytes.startsWith("file:    " + folder + "/a.nds\n"), r.OutBytes.constData());
        r = RunRaw({"set", a, b, "--port", "9", "--output", folder, "--force"}, o);
        QVERIFY2(r.Code == 0, r.ErrBytes.constData());
        QCOMPARE(ReadBytesAt(folder + "/b.nds"), patched);
        r = RunRaw({"set", a, b, "--port", "9", "--output", folder + "2/", "--parents"}, o);
        QVERIFY2(r.Code == 0, r.ErrBytes.constData());
        QCOMPARE(ReadBytesAt(folder + "2/" + a), patched);
        QCOMPARE(ReadBytesAt(folder + "2/" + b), patched);
        QCOMPARE(EntriesAt(folder + "2"), QList<QByteArray>{from});
    }

    // A file written is reported before a signal ends the run: SIGTERM
    // that comes once the copy or the block is in place waits for its line.
    void aWrittenFileIsReportedBeforeASignal_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("copying");
        QTest::newRow("a copy, at its folder's flush") << "term-at-folder-flush" << true;
        QTest::newRow("a copy by a named file") << "term-at-folder-flush,no-tmpfile" << true;
        QTest::newRow("in place, at its flush") << "term-at-flush" << false;
    }
    void aWrittenFileIsReportedBeforeASignal()
    {
        QFETCH(QString, fault);
        QFETCH(bool, copying);
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-term-XXXXXX");
        QVERIFY(WriteFile(rom, original));
        const QString copy = out.filePath("copy.nds");
        QStringList args{"set", rom, "--port", "9", "--json"};
        if (copying)
            args << "--output" << copy;
        const Result r = Run(args, fault);
        QCOMPARE(r.Code, -2); // ended by the signal, after the line
        const QJsonObject line = QJsonDocument::fromJson(r.OutBytes).object();
        QCOMPARE(line["ok"].toBool(), true);
        QCOMPARE(line["written"].toBool(), true);
        QCOMPARE(ReadFile(copying ? copy : rom).mid(700 + 144, 4), QByteArray("\x09\0\0\0", 4));
        if (copying)
            QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"copy.nds"});
    }

    // A run told to ignore SIGHUP (nohup) keeps ignoring it while a named
    // temporary copy is under way; SIGTERM still ends it and removes that.
    void hangUpIgnoredStaysIgnored()
    {
        QTemporaryDir out(QDir::tempPath() + "/ndsnetset-nohup-XXXXXX");
        const QByteArray big = MakeFiller(3 << 20, 'a') + MakeBlock("ds.example.org", 5000, 2) + MakeFiller(3 << 20, 'z');
        QVERIFY(WriteFile(rom, big));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", FAILING_IO_PATH);
        env.insert("NDS_FAIL", "no-tmpfile,pwrite-stall");
        env.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        p.setProcessEnvironment(env);
        p.start("/usr/bin/env", {"--ignore-signal=HUP", NDSNETSET_PATH, "set", rom, "--port", "9", "--output", out.filePath("copy.nds")});
        QVERIFY(p.waitForStarted());
        QStringList during;
        for (int i = 0; i < 100 && during.isEmpty(); ++i) {
            QThread::msleep(20);
            during = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
        }
        QCOMPARE(during.size(), 1);
        ::kill(pid_t(p.processId()), SIGHUP);
        QVERIFY(!p.waitForFinished(500));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), during);
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // An existing COPY is refused unless --force; COPY that is the ROM (by
    // its path or another link to it) is refused whatever is given.
    void copyThatExistsOrIsTheRom()
    {
        const QString copy = dir.filePath("copy.nds"), link = dir.filePath("link.nds");
        QVERIFY(WriteFile(copy, "old"));
        Result r = Run({"set", rom, "--port", "9", "--output", copy});
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.contains("already exists") && r.Err.contains("--force"), qPrintable(r.Err));
        QCOMPARE(ReadFile(copy), QByteArray("old"));
        r = Run({"set", rom, "--port", "9", "--output", copy, "--force"});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(ReadFile(copy).size(), original.size());
        QFile::remove(link);
        QVERIFY(::link(QFile::encodeName(rom).constData(), QFile::encodeName(link).constData()) == 0);
        for (const QString &same : {rom, link}) {
            r = Run({"set", rom, "--port", "9", "--output", same, "--force"});
            QCOMPARE(r.Code, 1);
            // "ROM: COPY: reason", the copy named even where it is the ROM's own name.
            QCOMPARE(r.Err, "ndsnetset: " + rom + ": " + same + ": It is the ROM image itself: a copy must be another file.\n");
            QCOMPARE(ReadFile(rom), original);
        }
        QFile::remove(link);
        // With several ROMs, a folder: each copy under its ROM's name.
        const QString other = dir.filePath("other.nds");
        QVERIFY(WriteFile(other, original));
        QTemporaryDir folder;
        r = Run({"set", rom, other, "--latency", "4", "--output", folder.path()});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(ReadFile(folder.filePath("game.nds")).mid(700 + 148, 4), QByteArray("\x04\0\0\0", 4));
        QCOMPARE(ReadFile(folder.filePath("other.nds")).mid(700 + 148, 4), QByteArray("\x04\0\0\0", 4));
        QCOMPARE(ReadFile(rom), original);
        QCOMPARE(Run({"set", rom, other, "--port", "9", "--output", copy}).Code, 2);
        QCOMPARE(Run({"set", rom, "--port", "9", "--force"}).Code, 2);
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
                list << (e.error == QJsonParseError::NoError && d.isObject() ? d.object() : QJsonObject{{"unparsed", line}});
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
        if (QProcess::execute("localedef", {"-i", "en_US", "-f", "ISO-8859-1", QFile::decodeName(where + "/en_US.ISO-8859-1")}) > 1 ||
            QProcess::execute("localedef", {"-i", "ja_JP", "-f", "UTF-8", QFile::decodeName(where + "/ja_JP.UTF-8")}) > 1)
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
