// ndsnetset ping and set --latency auto as a script runs them: the
// measurement and its failures.
#include "CliRun.h"
#include "NetnsFixture.h"
#include "RomFixture.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

class TestCliPing : public QObject, TFixtureRom {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init() { QVERIFY(WriteFile(rom, original)); }

    // Where ping is not allowed, TCP measures instead, but only to a TCP
    // port (1 to 65535): past it, the failure says so and nothing is tried.
    void pingNotAllowedTriesOnlyATcpPort_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("said");
        QTest::newRow("65535: tried") << "65535"
                                      << ", and port 65535 refused the connection.";
        QTest::newRow("65536: not tried")
            << "65536"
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

    void pingAndAutoLatency()
    {
        if (!PingAllowed())
            QSKIP("needs ping rights: root, CAP_NET_RAW, or net.ipv4.ping_group_range covering this group");
        Result r = Run({"ping", "127.0.0.1"});
        QCOMPARE(r.Code, 0);
        QVERIFY2(r.Out.startsWith("127.0.0.1: average ") && r.Out.endsWith(" ms, level 1 (0-79msec)\n"),
                 qPrintable(r.Out));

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
            QVERIFY2(lines[i].startsWith("ndsnetset: " + roms[i] +
                                         ": 127.0.0.1: Ping error! Please confirm the server setting.") &&
                         lines[i].contains("refused the connection"),
                     qPrintable(failed.Err));
        // A host that fails two ways (no echo reply, the port refused) is
        // one line, naming it.
        QCOMPARE(failedPing.Code, 1);
        QCOMPARE(failedPing.Err.count('\n'), 1);
        QVERIFY2(failedPing.Err.startsWith("ndsnetset: 127.0.0.1: ") &&
                     failedPing.Err.contains("refused the connection"),
                 qPrintable(failedPing.Err));
        // Its reasons as whole sentences, one after the other.
        QCOMPARE(silent.Code, 1);
        QCOMPARE(
            silent.Err,
            QString("ndsnetset: 127.0.0.1: Ping error! Please confirm the server setting. No reply within 1000 ms. "
                    "With --port N the time of a TCP connection to the server's port N would be measured instead.\n"));
        // The measurement's failure has its kind in JSON too.
        QCOMPARE(failedJson.Code, 1);
        const QJsonObject m = QJsonDocument::fromJson(failedJson.Out.toUtf8()).object();
        QCOMPARE(m["error"].toString(), QString("no-reply"));
        QCOMPARE(m["method"].toString(), QString("tcp"));
    }
};

QTEST_GUILESS_MAIN(TestCliPing)
#include "tst_cli_ping.moc"
