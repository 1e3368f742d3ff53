// ndsnetset as a script runs it: arguments in, output, one error line and
// the exit status out.
#include "RomFixture.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

struct Result {
    int Code = -1;
    QString Out, Err;
};

static Result Run(const QStringList &args, const QString &fail = QString())
{
    QProcess p;
    if (!fail.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", FAILING_IO_PATH);
        env.insert("NDS_FAIL", fail);
        // Under AddressSanitizer its runtime must otherwise come first.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        p.setProcessEnvironment(env);
    }
    p.setProgram(QStringLiteral(NDSNETSET_PATH));
    p.setArguments(args);
    p.start();
    Result r;
    if (!p.waitForFinished(60000))
        return r;
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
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
        QCOMPARE(r.Out, QString("file:    %1\noffset:  700\nserver:  ds.example.org\nport:    5000\nlatency: 2 (under 158msec)\n").arg(rom));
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
        QTest::newRow("none: rewrites the block as it was") << QStringList() << MakeBlock("ds.example.org", 5000, 2);
        QTest::newRow("server") << QStringList{"--server", "x.org"} << MakeBlock("x.org", 5000, 2);
        QTest::newRow("port, no check against 65535") << QStringList{"--port", "65536"} << MakeBlock("ds.example.org", 65536, 2);
        QTest::newRow("port in hexadecimal") << QStringList{"--port", "0x10"} << MakeBlock("ds.example.org", 16, 2);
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
        QTest::newRow("127-byte name") << QStringList{"set", "ROM", "--server", QString(127, 'n')} << QByteArray() << "Port server name.";
        QTest::newRow("empty name") << QStringList{"set", "ROM", "--server", ""} << QByteArray() << "Port server name.";
        QTest::newRow("port letters") << QStringList{"set", "ROM", "--port", "abc"} << QByteArray() << "Port number error.";
        QTest::newRow("port 0") << QStringList{"set", "ROM", "--port", "0"} << QByteArray() << "Port number error.";
        QTest::newRow("port 4000000000") << QStringList{"set", "ROM", "--port", "4000000000"} << QByteArray() << "Port number error.";
        QTest::newRow("port -5") << QStringList{"set", "ROM", "--port", "-5"} << QByteArray() << "Range check error";
        QTest::newRow("latency 5") << QStringList{"set", "ROM", "--latency", "5"} << QByteArray() << "not a level";
        QTest::newRow("latency 0") << QStringList{"set", "ROM", "--latency", "0"} << QByteArray() << "not a level";
        QTest::newRow("no marker") << QStringList{"show", "ROM"} << MakeFiller(4000, 'q') << "can not found NetworkSettingID";
        QTest::newRow("no marker, set") << QStringList{"set", "ROM", "--port", "1"} << MakeFiller(4000, 'q') << "can not found NetworkSettingID";
        QTest::newRow("block cut short") << QStringList{"set", "ROM", "--port", "1"} << MakeFiller(10, 'q') + MakeBlock("h", 1, 1).left(100) << "Stream read error";
        QTest::newRow("empty file") << QStringList{"show", "ROM"} << QByteArray("") << "empty";
        QTest::newRow("missing file") << QStringList{"show", "MISSING"} << QByteArray() << "No such file or directory";
        QTest::newRow("FIFO") << QStringList{"set", "FIFO", "--port", "1"} << QByteArray() << "not a regular file";
        QTest::newRow("directory") << QStringList{"show", "DIR"} << QByteArray() << "not a regular file";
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
        for (QString &a : args) {
            if (a == "ROM")
                a = rom;
            else if (a == "FIFO")
                a = subject = fifo;
            else if (a == "MISSING")
                a = subject = missing;
            else if (a == "DIR")
                a = subject = dir.path();
        }
        const Result r = Run(args);
        QCOMPARE(r.Code, 1);
        QVERIFY(r.Out.isEmpty());
        QCOMPARE(r.Err.count('\n'), 1);
        QVERIFY2(r.Err.startsWith("ndsnetset: ") && r.Err.contains(subject) && r.Err.contains(reason), qPrintable(r.Err));
        QCOMPARE(ReadFile(rom), before);
        QVERIFY(!QFile::exists(missing));
    }

    void failedWriteIsNeverReportedAsDone_data()
    {
        QTest::addColumn<QString>("fail");
        QTest::addColumn<QString>("reason");
        QTest::newRow("short write") << "pwrite-short" << "Input/output error";
        QTest::newRow("write error") << "pwrite-eio" << "Input/output error";
        QTest::newRow("flush to disk") << "fsync" << "Input/output error";
        QTest::newRow("close") << "close" << "Input/output error";
    }
    void failedWriteIsNeverReportedAsDone()
    {
        QFETCH(QString, fail);
        QFETCH(QString, reason);
        const Result r = Run({"set", rom, "--port", "7"}, fail);
        QCOMPARE(r.Code, 1);
        QVERIFY(r.Out.isEmpty());
        QVERIFY2(r.Err.contains(rom) && r.Err.contains(reason), qPrintable(r.Err));
        // Without the fault the same job is done.
        QCOMPARE(Run({"set", rom, "--port", "7"}).Code, 0);
    }

    void badUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing") << QStringList();
        QTest::newRow("unknown command") << QStringList{"frob", "x"};
        QTest::newRow("no target") << QStringList{"show"};
        QTest::newRow("two targets") << QStringList{"show", "a", "b"};
        QTest::newRow("unknown option") << QStringList{"show", "x", "--frob"};
        QTest::newRow("option of another command") << QStringList{"show", "x", "--port", "1"};
        QTest::newRow("missing value") << QStringList{"set", "x", "--port"};
    }
    void badUsage()
    {
        QFETCH(QStringList, args);
        const Result r = Run(args);
        QCOMPARE(r.Code, 2);
        QVERIFY(r.Err.contains("Usage:"));
    }

    void helpAndVersion()
    {
        Result r = Run({"--help"});
        QCOMPARE(r.Code, 0);
        QVERIFY(r.Out.contains("ping HOST"));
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
        QVERIFY2(r.Out.startsWith("127.0.0.1: average ") && r.Out.endsWith(" ms, level 1 (under 79msec)\n"), qPrintable(r.Out));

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
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
