// The echo helper driven directly over a socket pair of the test's own, as
// anybody on the machine could drive it, and the echo client against
// helpers that fail. Traffic stays in network namespaces the test makes.
#include "AppError.h"
#include "EchoHelperProtocol.h"
#include "IcmpEcho.h"
#include "IcmpPacket.h"
#include "LatencyTest.h"
#include "NetnsFixture.h"
#include "_SplitML.h"

#include <QtTest>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

static const char *Helper = ECHO_HELPER_PATH;

static QByteArray ProcFile(pid_t pid, const char *name)
{
    QFile f(QString("/proc/%1/%2").arg(pid).arg(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

static QByteArray StatusField(pid_t pid, const QByteArray &field)
{
    for (const QByteArray &line : ProcFile(pid, "status").split('\n'))
        if (line.startsWith(field + ":"))
            return line.mid(field.size() + 1).trimmed();
    return "<none>";
}

// User and system CPU time of a process, in clock ticks.
static long CpuTicks(pid_t pid)
{
    const QByteArray stat = ProcFile(pid, "stat");
    const QList<QByteArray> f = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return f.size() > 12 ? f[11].toLong() + f[12].toLong() : -1;
}

// The helpers this process started.
static QList<pid_t> ChildHelpers(const QByteArray &comm = "settingtool-ech")
{
    QList<pid_t> pids;
    for (const QString &name : QDir("/proc").entryList(QDir::Dirs)) {
        const pid_t pid = name.toInt();
        if (pid <= 0)
            continue;
        const QByteArray stat = ProcFile(pid, "stat");
        const QList<QByteArray> f = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (stat.contains("(" + comm) && f.size() > 1 && f[1].toInt() == ::getpid())
            pids << pid;
    }
    return pids;
}

// The real helper, started by the test with its end of a socket pair.
struct THelper {
    pid_t Pid = -1;
    int Fd = -1;
    TEchoHelperHello Hello{};

    bool Start()
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return false;
        Fd = pair[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
        char name[] = "settingtool-echo";
        char *argv[] = {name, nullptr};
        char *envp[] = {nullptr};
        const int spawned = ::posix_spawn(&Pid, Helper, &actions, nullptr, argv, envp);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pair[1]);
        return spawned == 0 && Receive(&Hello, sizeof Hello) == ssize_t(sizeof Hello);
    }
    ~THelper()
    {
        if (Fd >= 0)
            ::close(Fd);
        if (Pid > 0) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
    }
    ssize_t Receive(void *m, size_t n, int ms = 5000)
    {
        pollfd p{Fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return -1;
        return ::recv(Fd, m, n, MSG_TRUNC);
    }
    bool Send(const QByteArray &message) { return ::send(Fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL) == message.size(); }
    // The answer to a message; Token 0xFFFFFFFF when none came.
    TEchoHelperAnswer Ask(const QByteArray &message, int ms = 5000)
    {
        TEchoHelperAnswer a{};
        a.Token = 0xFFFFFFFF;
        if (Send(message) && Receive(&a, sizeof a, ms) != ssize_t(sizeof a))
            a.Token = 0xFFFFFFFF;
        return a;
    }
    // Whether it ended by itself within ms.
    bool Ended(int ms)
    {
        for (int i = 0; i < ms / 10; ++i) {
            if (::waitpid(Pid, nullptr, WNOHANG) == Pid) {
                Pid = -1;
                return true;
            }
            QThread::msleep(10);
        }
        return false;
    }
};

static QByteArray RequestTo(const char *address, uint32_t token = 1, uint32_t timeoutMs = 1000)
{
    TEchoHelperRequest q{};
    q.Token = token;
    q.TimeoutMs = timeoutMs;
    q.V6 = std::strchr(address, ':') != nullptr;
    ::inet_pton(q.V6 ? AF_INET6 : AF_INET, address, q.Address);
    return QByteArray(reinterpret_cast<const char *>(&q), sizeof q);
}

// A TCP port on loopback that completes handshakes (the kernel does, from
// the backlog, without an accept).
struct TListener {
    int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int Port = 0;
    TListener()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(Fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(Fd, 128) == 0 &&
            ::getsockname(Fd, reinterpret_cast<sockaddr *>(&a), &n) == 0)
            Port = ntohs(a.sin_port);
    }
    ~TListener() { ::close(Fd); }
};

// An echo client through the helper alone, counting its echoes by method.
struct TCountingEcho : TEchoClient {
    int IcmpPings = 0, TcpPings = 0;
    void Ping() override
    {
        ++(Method == emTcp ? TcpPings : IcmpPings);
        TEchoClient::Ping();
    }
};

class TestEchoHelper : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    QString StandIn(const QString &mode)
    {
        const QString path = dir.filePath("echo-" + mode);
        if (!QFile::exists(path))
            QFile::copy(ECHO_STANDIN_PATH, path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        SetMLType(0);
        if (::geteuid() != 0)
            QSKIP("needs root: network namespaces, and raw sockets for the helper");
    }

    // Only a request of the one size, to one host, with the tool's own
    // time-out or longer, is sent; the helper answers what it refused and
    // goes on serving.
    void refusesAllButARequestToOneHost_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("refusal");
        QTest::addColumn<int>("destination");
        const QByteArray good = RequestTo("127.0.0.1");
        QTest::newRow("33 bytes") << good + "x" << int(erMalformed) << 0;
        QTest::newRow("65000 bytes") << good + QByteArray(65000 - good.size(), 'x') << int(erMalformed) << 0;
        QTest::newRow("31 bytes") << good.left(good.size() - 1) << int(erMalformed) << 0;
        QTest::newRow("empty") << QByteArray() << int(erEmpty) << 0;
        QTest::newRow("time-out 999 ms") << RequestTo("127.0.0.1", 7, 999) << int(erTimeoutTooShort) << 0;
        QTest::newRow("time-out 0") << RequestTo("127.0.0.1", 7, 0) << int(erTimeoutTooShort) << 0;
        const struct { const char *Address; TDestinationClass Class; } refused[] = {
            {"0.0.0.0", dcUnspecified},       {"0.1.2.3", dcUnspecified},       {"224.0.0.1", dcMulticast},
            {"239.255.255.250", dcMulticast}, {"255.255.255.255", dcBroadcast}, {"240.0.0.1", dcBroadcast},
            {"::", dcUnspecified},            {"ff02::1", dcMulticast},         {"ff05::1", dcMulticast},
            {"::ffff:127.0.0.1", dcMappedV4}, {"::127.0.0.1", dcCompatibleV4},
        };
        for (const auto &r : refused)
            QTest::newRow(r.Address) << RequestTo(r.Address, 7) << int(erNotUnicast) << int(r.Class);
    }
    void refusesAllButARequestToOneHost()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, refusal);
        QFETCH(int, destination);
        TEchoHelperAnswer refusedAnswer{}, next{};
        bool started = false;
        const QString failure = InNamespace([&] {
            THelper h;
            started = h.Start();
            refusedAnswer = h.Ask(message);
            next = h.Ask(RequestTo("127.0.0.1", 8));
        }, true);
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        QVERIFY(started);
        QCOMPARE(int(refusedAnswer.Refusal), refusal);
        QCOMPARE(int(refusedAnswer.Destination), destination);
        QCOMPARE(refusedAnswer.Token, uint32_t(refusal == erMalformed || refusal == erEmpty ? 0 : 7));
        QCOMPARE(int(refusedAnswer.Answer), int(eaNone));
        QCOMPARE(next.Token, 8u);
        QCOMPARE(int(next.Refusal), int(erNone));
        QCOMPARE(int(next.Answer), int(eaEcho));
    }

    // A client that asks as fast as it can gets one test's burst, then one
    // echo every 2 ms, counted where they arrive. The bound follows from the
    // helper's own pace over the time the test measured, whatever the load.
    void paceOfAUserThatFloods()
    {
        int asked = 0, answered = 0, arrived = 0;
        qint64 took = 0;
        const QString failure = InNamespace([&] {
            const int counter = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            THelper h;
            if (counter < 0 || !h.Start())
                return;
            const int room = 4 << 20; // every packet of the burst, however fast it comes
            ::setsockopt(counter, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
            std::atomic<bool> done{false};
            std::thread far([&] {
                uint8_t packet[256];
                for (;;) {
                    pollfd p{counter, POLLIN, 0};
                    if (::poll(&p, 1, 100) <= 0) {
                        if (done)
                            return;
                        continue;
                    }
                    if (::recv(counter, packet, sizeof packet, 0) > 28)
                        arrived += packet[(packet[0] & 0x0F) * 4] == ICMP_ECHO;
                }
            });
            QElapsedTimer t;
            t.start();
            for (asked = 0; asked < 300; ++asked)
                if (h.Ask(RequestTo("127.0.0.1", uint32_t(asked + 1))).Answer == eaEcho)
                    ++answered;
            took = t.elapsed();
            done = true;
            far.join();
            ::close(counter);
        }, true);
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        qInfo("%d echo requests arrived in %lld ms", arrived, took);
        QCOMPARE(answered, 300);
        QCOMPARE(arrived, 300);
        QVERIFY2(arrived <= int(EchoHelperBurst) + took / int(EchoHelperIntervalMs) + 2,
                 qPrintable(QString("%1 echoes in %2 ms").arg(arrived).arg(took)));
    }

    // A request queued behind one that waits for its answer, and a channel
    // closed for writing, wake nothing: the helper sleeps until the time-out.
    void queuedRequestWaitsAsleep()
    {
        long ticks = -1;
        bool ended = false;
        TEchoHelperAnswer first{}, second{}, third{};
        const QString failure = InNamespace([&] {
            THelper h;
            if (!h.Start())
                return;
            const long before = CpuTicks(h.Pid);
            h.Send(RequestTo("127.0.0.1", 1));
            h.Send(RequestTo("127.0.0.1", 2));
            h.Receive(&first, sizeof first, 3000);
            h.Send(RequestTo("127.0.0.1", 3));
            ::shutdown(h.Fd, SHUT_WR);
            h.Receive(&second, sizeof second, 3000);
            h.Receive(&third, sizeof third, 3000);
            ticks = CpuTicks(h.Pid) - before;
            ended = h.Ended(2000);
        });
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        QCOMPARE(first.Token, 1u);
        QCOMPARE(second.Token, 2u);
        QCOMPARE(third.Token, 3u);
        QCOMPARE(int(third.Answer), int(eaNone));
        // Three waits of 1000 ms each; spinning would cost about as much CPU.
        const long perSecond = ::sysconf(_SC_CLK_TCK);
        QVERIFY2(ticks >= 0 && ticks * 10 < perSecond, qPrintable(QString("%1 ticks of %2 a second").arg(ticks).arg(perSecond)));
        QVERIFY(ended);
    }

    // As the client starts it: an empty environment, nothing of the program's
    // but the channel, /dev/null and the pipe for its one line of failure;
    // every capability given up for good.
    void whatTheHelperHolds()
    {
        // A descriptor that would cross an exec unless closed for it.
        const int inherited = ::open("/dev/null", O_RDONLY);
        QVERIFY(inherited >= 3);
        TEchoClient echo;
        echo.Host = "127.0.0.1";
        echo.Icmp().SocketKind = TIcmpEcho::skRaw;
        echo.Icmp().HelperPath = StandIn("report");
        QString error;
        try {
            echo.Ping();
        } catch (const EEchoUnusableError &e) {
            error = e.Message;
        }
        ::close(inherited);
        QVERIFY2(error.endsWith("ended before it was ready: fds 0=socket 1=/dev/null 2=pipe env 0."), qPrintable(error));

        QByteArray environ, noNewPrivs, caps, bounding;
        const QString failure = InNamespace([&] {
            TEchoClient real;
            real.Host = "127.0.0.1";
            real.Icmp().SocketKind = TIcmpEcho::skRaw;
            real.Icmp().HelperPath = Helper;
            real.Ping();
            const QList<pid_t> helpers = ChildHelpers();
            if (helpers.size() != 1)
                return;
            environ = ProcFile(helpers[0], "environ");
            noNewPrivs = StatusField(helpers[0], "NoNewPrivs");
            for (const char *set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
                caps += StatusField(helpers[0], set) + " ";
            // Run by root, it holds CAP_SETPCAP and empties the bounding set too.
            bounding = StatusField(helpers[0], "CapBnd");
        }, true);
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        QCOMPARE(environ, QByteArray());
        QCOMPARE(noNewPrivs, QByteArray("1"));
        QCOMPARE(caps, QByteArray("0000000000000000 0000000000000000 0000000000000000 0000000000000000 "));
        QCOMPARE(bounding, QByteArray("0000000000000000"));
    }

    // A helper that does not serve ends the test by ICMP at its first
    // batch, with its reason; TCP then measures, as for a server that drops
    // ping. Each would cost sixteen batches (35 to 89 s) if retried.
    void brokenHelperCostsOneFailure_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no hello") << "nohello" << "was not ready within 3000 ms";
        QTest::newRow("hangs after its hello") << "hang" << "gave no answer within 2000 ms";
        QTest::newRow("answers 2.5 s late") << "late" << "gave no answer within 2000 ms";
        QTest::newRow("wrong tokens") << "wrongtoken" << "gave no answer within 2000 ms";
        QTest::newRow("an answer a byte too long") << "long" << "sent a message of 17 bytes where 16 belong";
    }
    void brokenHelperCostsOneFailure()
    {
        QFETCH(QString, mode);
        QFETCH(QString, reason);
        const TListener listener;
        QVERIFY(listener.Port > 0);
        TCountingEcho echo;
        echo.Host = "127.0.0.1";
        echo.Port = listener.Port;
        echo.Icmp().SocketKind = TIcmpEcho::skRaw;
        echo.Icmp().HelperPath = StandIn(mode);
        TMonotonicClock clock;
        QElapsedTimer t;
        t.start();
        const TLatencyResult r = RunAutoDetect(echo, clock, LatencyLevelCount, [](int) { return true; });
        qInfo("%s: %lld ms", qPrintable(mode), t.elapsed());
        QCOMPARE(echo.IcmpPings, 1);
        QCOMPARE(int(r.IcmpOutcome), int(loUnusable));
        QVERIFY2(r.IcmpReason.contains(reason), qPrintable(r.IcmpReason));
        QCOMPARE(int(r.Outcome), int(loMeasured));
        QCOMPARE(r.Method, emTcp);
        QCOMPARE(echo.TcpPings, 24);
        QCOMPARE(MeasuredByLine(r), QString("Ping could not be used here; the time is that of a TCP connection to port %1.").arg(listener.Port));
    }

    // An answer to an earlier request (one given up) is never taken for
    // the one awaited.
    void staleAnswerIsNotTheAwaitedOne()
    {
        TEchoClient echo;
        echo.Host = "127.0.0.1";
        echo.Icmp().SocketKind = TIcmpEcho::skRaw;
        echo.Icmp().HelperPath = StandIn("stale");
        for (int i = 0; i < 3; ++i) {
            echo.Ping();
            QCOMPARE(echo.ReplyStatus.ReplyStatusType, rsEcho);
        }
    }

    // A helper ended in the middle of a test costs one batch: the next is
    // measured through a new helper, started before its clock starts (one
    // that takes 1500 ms to start would add 94 ms to the average, a level).
    void helperKilledMidTest_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("the helper") << "";
        QTest::newRow("a helper slow to start") << "slow";
    }
    void helperKilledMidTest()
    {
        QFETCH(QString, mode);
        const QString path = mode.isEmpty() ? QString(Helper) : StandIn(mode);
        const QByteArray comm = mode.isEmpty() ? "settingtool-ech" : "echo-slow";
        TLatencyResult r;
        QList<pid_t> killed, after;
        const QString failure = InNamespace([&] {
            TEchoClient echo;
            echo.Host = "127.0.0.1";
            echo.Icmp().SocketKind = TIcmpEcho::skRaw;
            echo.Icmp().HelperPath = path;
            TMonotonicClock clock;
            r = RunLatencyTest(echo, clock, LatencyLevelCount, [&](int round) {
                if (round == 1) {
                    killed = ChildHelpers(comm);
                    for (const pid_t pid : killed)
                        ::kill(pid, SIGKILL);
                    QThread::msleep(50);
                }
                return true;
            });
            after = ChildHelpers(comm);
        }, true);
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        QCOMPARE(killed.size(), 1);
        QCOMPARE(after.size(), 1);
        QVERIFY(after[0] != killed[0]);
        QVERIFY2(r.Ok(), qPrintable(r.Reason));
        QCOMPARE(r.LevelIndex, 0);
    }

    // No echo goes to an address that is not one host, by either method.
    void notOneHostIsNoHost()
    {
        const TListener listener;
        TCountingEcho echo;
        echo.Host = "224.0.0.1";
        echo.Port = listener.Port;
        TMonotonicClock clock;
        const TLatencyResult r = RunAutoDetect(echo, clock, LatencyLevelCount, [](int) { return true; });
        QCOMPARE(int(r.Outcome), int(loNoHost));
        QCOMPARE(echo.TcpPings, 0);
        QCOMPARE(r.Reason, QString("\"224.0.0.1\" is a multicast address, not one host: no echo request is sent to it."));
    }

    // The echo path speaks the language in force, as the rest does.
    void japaneseMessages()
    {
        SetMLType(1);
        const auto english = qScopeGuard([] { SetMLType(0); });
        TCountingEcho echo;
        echo.Host = "ff02::1";
        TMonotonicClock clock;
        QCOMPARE(RunAutoDetect(echo, clock, LatencyLevelCount, [](int) { return true; }).Reason,
                 QString::fromUtf8("\"ff02::1\"はマルチキャストアドレスで、1台のホストではありません。エコー要求は送りません。"));
        echo.Host = "127.0.0.1";
        echo.Icmp().SocketKind = TIcmpEcho::skRaw;
        echo.Icmp().HelperPath = StandIn("report");
        const TLatencyResult r = RunLatencyTest(echo, clock, LatencyLevelCount, [](int) { return true; });
        QCOMPARE(int(r.Outcome), int(loUnusable));
        QVERIFY2(r.Reason.contains(QString::fromUtf8("準備ができる前に終了しました")), qPrintable(r.Reason));
        QCOMPARE(FailureLines(r), QStringList{r.Reason});
    }
};

QTEST_GUILESS_MAIN(TestEchoHelper)
#include "tst_echohelper.moc"
