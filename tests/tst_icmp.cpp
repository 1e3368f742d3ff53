// The ICMP echo client for real, on loopback and inside network namespaces
// that the test makes itself; nothing leaves them.
#include "AppError.h"
#include "_SplitML.h"
#include "IcmpEcho.h"
#include "IcmpPacket.h"
#include "LatencyTest.h"
#include "NetnsFixture.h"

#include <QtTest>
#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Sends real echo requests through TEchoClient and checks the status, round-trip time and event
// pumping that result when replies are right, wrong, late or absent. Tests that expect replies use
// the machine's own loopback and skip without the socket rights they need; those about silence,
// stray traffic, quoted errors and failed look-ups run in an InNamespace body and skip unless run
// as root. Loopback in there is expected to leave requests unanswered, so the client hears just
// what Noise or a flood thread sends. A body records results in outer variables and joins any
// thread it started; the checks follow once InNamespace has returned an empty failure text.
static bool SocketAllowed(int type)
{
    // Opening a socket for real answers for root, capability and group range alike; any failure,
    // not just a refusal, reads as not allowed.
    const int fd = ::socket(AF_INET, type, IPPROTO_ICMP);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The Internet checksum by another road than IcmpPacket.cpp's word loop: the
// high bytes and the low bytes summed apart, then put together and folded
// (RFC 1071's worked example, checked in initTestCase, keeps it honest).
static uint16_t Sum(const uint8_t *p, size_t n)
{
    uint64_t high = 0, low = 0;
    for (size_t i = 0; i < n; ++i)
        (i % 2 ? low : high) += p[i];
    uint64_t s = high * 256 + low;
    while (s > 0xFFFF)
        s = s % 0x10000 + s / 0x10000;
    return uint16_t(0xFFFF - s);
}

// Watches loopback for echo requests and answers each with ICMP messages
// that are not its reply: wrong identifier, wrong sequence, bad checksum,
// cut short, other payload, a request instead of a reply, and the very reply
// but from another address (127.0.0.2). With Answer set it
// then sends that message (destination unreachable or time exceeded) quoting
// the request.
struct Noise {
    // Atomic because the test's thread sets it while Run is polling.
    std::atomic<bool> Stop{false};
    // A plain int, so it must be set before Start: creating the thread is what makes the value
    // visible to Run.
    int Answer = -1; // ICMP type of the real answer to send, or -1
    // Counts attempts, whether or not sendto succeeded. Read it after Finish for the final number.
    std::atomic<int> Sent{0};
    std::thread Thread;

    int Fd = -1;

    // The socket is open before the echo is sent, so no request is missed.
    int Impostor = -1; // a raw socket bound to 127.0.0.2

    void Start()
    {
        Fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        Impostor = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        sockaddr_in other{};
        other.sin_family = AF_INET;
        other.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
        if (Impostor >= 0 && ::bind(Impostor, reinterpret_cast<sockaddr *>(&other), sizeof other) != 0) {
            ::close(Impostor);
            Impostor = -1;
        }
        Thread = std::thread([this] { Run(); });
    }
    void Finish()
    {
        Stop = true;
        Thread.join();
    }
    void Run()
    {
        const int fd = Fd;
        if (fd < 0)
            return;
        sockaddr_in lo{};
        lo.sin_family = AF_INET;
        lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto send = [&](QByteArray icmp, bool fixSum = true, int from = -1) {
            if (fixSum) {
                icmp[2] = icmp[3] = 0;
                const uint16_t s = Sum(reinterpret_cast<const uint8_t *>(icmp.constData()), size_t(icmp.size()));
                icmp[2] = char(s >> 8);
                icmp[3] = char(s);
            }
            ::sendto(from >= 0 ? from : fd, icmp.constData(), size_t(icmp.size()), 0, reinterpret_cast<sockaddr *>(&lo),
                     sizeof lo);
            ++Sent;
        };
        uint8_t buf[2048];
        while (!Stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            const size_t ihl = size_t(buf[0] & 0x0F) * 4;
            if (r < ssize_t(ihl + 8) || buf[ihl] != ICMP_ECHO)
                continue;
            const QByteArray ip(reinterpret_cast<char *>(buf), ssize_t(ihl));
            const QByteArray request(reinterpret_cast<char *>(buf + ihl), r - ssize_t(ihl));
            QByteArray reply = request;
            reply[0] = char(ICMP_ECHOREPLY);
            for (int round = 0; round < 3; ++round) {
                QByteArray x = reply;
                x[5] = char(x[5] ^ 1); // identifier
                send(x);
                x = reply;
                x[7] = char(x[7] ^ 1); // sequence
                send(x);
                x = reply;
                send(x, false);                     // checksum left as the request's
                send(reply.left(reply.size() - 8)); // cut short
                x = reply;
                x[20] = char(x[20] ^ 0x55); // other payload
                send(x);
                send(request); // a request, not a reply
                if (Impostor >= 0)
                    send(reply, true, Impostor); // the reply, from another address
            }
            if (Answer >= 0) {
                QByteArray error(8, '\0');
                error[0] = char(Answer);
                error[1] = char(Answer == ICMP_DEST_UNREACH ? ICMP_HOST_UNREACH : 0);
                send(error + ip + request.left(8));
            }
        }
        ::close(fd);
        if (Impostor >= 0)
            ::close(Impostor);
    }
};

class TestIcmp : public QObject {
    Q_OBJECT
    bool raw = false;

private slots:
    void initTestCase()
    {
        raw = SocketAllowed(SOCK_RAW);
        TIcmpEcho::DefaultHelperPath = ECHO_HELPER_PATH;
        // RFC 1071's example: 00 01 f2 03 f4 f5 f6 f7 sums to ddf2.
        const uint8_t example[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
        QCOMPARE(Sum(example, sizeof example), uint16_t(0x220d));
        QCOMPARE(Sum(example, 7), uint16_t(~(0xddf2 - 0xf7) & 0xFFFF));
    }

    // A request as sent sums to nothing, its checksum included, for any
    // identifier and sequence (a carry out of the top among them).
    void requestChecksum()
    {
        for (const uint16_t id : {0x0000, 0x0001, 0xFFFF, 0x8000, 0x1234})
            for (const uint16_t seq : {0x0000, 0xFFFF, 0x00FF}) {
                const TEchoRequest r = MakeEchoRequest(IcmpFamily(false), id, seq);
                QCOMPARE(r.Bytes[0], uint8_t(ICMP_ECHO));
                QCOMPARE(Sum(r.Bytes, sizeof r.Bytes), uint16_t(0));
            }
    }

    void echoToLoopback()
    {
        if (!raw && !SocketAllowed(SOCK_DGRAM))
            QSKIP("needs ping rights: root, CAP_NET_RAW, or net.ipv4.ping_group_range covering this group");
        TEchoClient echo;
        echo.Host = "127.0.0.1";
        for (int i = 0; i < 3; ++i) {
            echo.Ping();
            QCOMPARE(echo.ReplyStatus.ReplyStatusType, rsEcho);
        }
        // The same client again, now with a name that has to be looked up first.
        echo.Host = "localhost";
        echo.Ping();
        QCOMPARE(echo.ReplyStatus.ReplyStatusType, rsEcho);
    }

    void latencyTestAgainstLoopback()
    {
        if (!raw && !SocketAllowed(SOCK_DGRAM))
            QSKIP("needs ping rights: root, CAP_NET_RAW, or net.ipv4.ping_group_range covering this group");
        TEchoClient echo;
        echo.Host = "127.0.0.1";
        TMonotonicClock clock;
        int rounds = 0;
        // The callback counts its calls and returns true each time.
        const TLatencyResult r = RunLatencyTest(echo, clock, 4, [&](int) { return ++rounds > 0; });
        QVERIFY(r.Ok());
        QCOMPARE(rounds, 6);
        QCOMPARE(r.LevelIndex, 0);
    }

    void concurrentStreamsKeepTheirReplies()
    {
        if (!raw)
            QSKIP("needs a raw ICMP socket (root or CAP_NET_RAW)");
        // Two raw sockets see each other's replies; each takes only its own.
        std::atomic<int> echoes{0};
        // Each thread has a client of its own; only the atomic counter is shared. One reply lost
        // or taken by the other stream leaves the total below 2 * 40 = 80.
        auto stream = [&] {
            TEchoClient echo;
            IcmpOf(echo).SocketKind = TIcmpEcho::skRaw;
            echo.ReceiveTimeout = 2000;
            echo.Host = "127.0.0.1";
            for (int i = 0; i < 40; ++i) {
                echo.Ping();
                if (echo.ReplyStatus.ReplyStatusType == rsEcho)
                    ++echoes;
            }
        };
        std::thread other(stream);
        stream();
        other.join();
        QCOMPARE(echoes.load(), 80);
    }

    void otherTrafficNeverEndsTheWait_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("raw socket") << int(TIcmpEcho::skRaw);
        QTest::newRow("ping socket") << int(TIcmpEcho::skDatagram);
    }
    void otherTrafficNeverEndsTheWait()
    {
        QFETCH(int, kind);
        if (::geteuid() != 0)
            QSKIP("needs root to create a network namespace");
        TReplyStatusType status = rsEcho;
        qint64 waited = 0;
        int noise = 0;
        bool usedRaw = false;
        QString error;
        const QString failure = InNamespace([&] {
            Noise n;
            n.Start();
            TEchoClient echo;
            IcmpOf(echo).SocketKind = TIcmpEcho::TSocketKind(kind);
            echo.Host = "127.0.0.1";
            QElapsedTimer t;
            t.start();
            try {
                echo.Ping();
            } catch (const EAppError &e) {
                error = FaultMessage(e.Fault);
            }
            waited = t.elapsed();
            status = echo.ReplyStatus.ReplyStatusType;
            usedRaw = IcmpOf(echo).UsedRawSocket;
            n.Finish();
            noise = n.Sent;
        });
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(usedRaw, kind == TIcmpEcho::skRaw);
        QVERIFY(noise >= 21);
        QCOMPARE(status, rsTimeOut);
        // The time-out holds for the whole wait, whatever came meanwhile.
        QVERIFY2(waited >= 995 && waited < 5000, qPrintable(QString::number(waited)));
    }

    // Unsolicited echo replies every 2 ms, as a busy host sees them: the
    // waits still let a window's events through every ~50 ms, not only when
    // the time-out ends the wait.
    void eventsGoThroughWhateverArrives_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("echo helper") << int(TIcmpEcho::skRaw);
        QTest::newRow("ping socket") << int(TIcmpEcho::skDatagram);
    }
    void eventsGoThroughWhateverArrives()
    {
        QFETCH(int, kind);
        if (::geteuid() != 0)
            QSKIP("needs root to create a network namespace");
        int pumps = 0;
        qint64 longestGap = 0;
        int flood = 0;
        TReplyStatusType status = rsEcho;
        const QString failure = InNamespace([&] {
            std::atomic<bool> stop{false};
            std::thread noise([&] {
                const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
                sockaddr_in lo{};
                lo.sin_family = AF_INET;
                lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                for (uint16_t id = 1; fd >= 0 && !stop; ++id) {
                    uint8_t reply[64] = {ICMP_ECHOREPLY, 0, 0, 0, uint8_t(id >> 8), uint8_t(id), 0, 1};
                    const uint16_t s = Sum(reply, sizeof reply);
                    reply[2] = uint8_t(s >> 8);
                    reply[3] = uint8_t(s);
                    if (::sendto(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&lo), sizeof lo) > 0)
                        ++flood;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                if (fd >= 0)
                    ::close(fd);
            });
            TEchoClient echo;
            IcmpOf(echo).SocketKind = TIcmpEcho::TSocketKind(kind);
            echo.Host = "127.0.0.1";
            QElapsedTimer since;
            since.start();
            echo.KeepWaiting = [&] {
                longestGap = std::max(longestGap, since.restart());
                ++pumps;
                return true;
            };
            echo.Ping(); // the first wait starts the helper; the second is timed alone
            since.restart();
            longestGap = 0;
            pumps = 0;
            echo.Ping();
            status = echo.ReplyStatus.ReplyStatusType;
            stop = true;
            noise.join();
        });
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        QCOMPARE(status, rsTimeOut);
        QVERIFY(flood > 100);
        // About 20 over the 1000 ms wait; the bound only tells a wait that
        // took no notice of the clock (it would be one, after 1000 ms).
        QVERIFY2(pumps >= 8 && longestGap < 500,
                 qPrintable(QString("%1 pumps, longest gap %2 ms").arg(pumps).arg(longestGap)));
    }

    void errorsQuotingOurRequest_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("status");
        QTest::newRow("raw, unreachable") << int(TIcmpEcho::skRaw) << int(ICMP_DEST_UNREACH) << int(rsErrorUnreachable);
        QTest::newRow("raw, time exceeded")
            << int(TIcmpEcho::skRaw) << int(ICMP_TIME_EXCEEDED) << int(rsErrorTTLExceeded);
        QTest::newRow("ping socket, unreachable")
            << int(TIcmpEcho::skDatagram) << int(ICMP_DEST_UNREACH) << int(rsErrorUnreachable);
        QTest::newRow("ping socket, time exceeded")
            << int(TIcmpEcho::skDatagram) << int(ICMP_TIME_EXCEEDED) << int(rsErrorTTLExceeded);
    }
    void errorsQuotingOurRequest()
    {
        QFETCH(int, kind);
        QFETCH(int, answer);
        QFETCH(int, status);
        if (::geteuid() != 0)
            QSKIP("needs root to create a network namespace");
        int got = -1;
        QString error;
        const QString failure = InNamespace([&] {
            Noise n;
            n.Answer = answer;
            n.Start();
            TEchoClient echo;
            IcmpOf(echo).SocketKind = TIcmpEcho::TSocketKind(kind);
            echo.Host = "127.0.0.1";
            try {
                echo.Ping();
            } catch (const EAppError &e) {
                error = FaultMessage(e.Fault);
            }
            got = echo.ReplyStatus.ReplyStatusType;
            n.Finish();
        });
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(got, status);
    }

    // A host that never answers: the first batch ends after its four
    // time-outs and the test fails, whether the waits block or let a
    // window's events through.
    void hostThatNeverAnswers_data()
    {
        QTest::addColumn<bool>("pumping");
        QTest::newRow("blocking waits") << false;
        QTest::newRow("waits that let events through") << true;
    }
    void hostThatNeverAnswers()
    {
        QFETCH(bool, pumping);
        if (::geteuid() != 0)
            QSKIP("needs root to create a network namespace");
        TLatencyResult r;
        TReplyStatusType last = rsEcho;
        qint64 took = 0;
        int rounds = 0, pumps = 0;
        const QString failure = InNamespace([&] {
            TEchoClient echo;
            echo.Host = "127.0.0.1";
            // Left unset for the blocking row. At about 50 ms a pump, four waits of 1000 ms give
            // some 80 calls; the check asks for half.
            if (pumping)
                echo.KeepWaiting = [&] { return ++pumps > 0; };
            TMonotonicClock clock;
            QElapsedTimer t;
            t.start();
            r = RunLatencyTest(echo, clock, 4, [&](int) { return ++rounds > 0; });
            took = t.elapsed();
            last = echo.ReplyStatus.ReplyStatusType;
        });
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        QVERIFY(!r.Ok());
        QCOMPARE(last, rsTimeOut);
        QCOMPARE(rounds, 1);
        QVERIFY(!pumping || pumps >= 40);
        // Four waits of 1000 ms; the upper bound only tells a hang.
        QVERIFY2(took >= 3990 && took < 20000, qPrintable(QString::number(took)));
    }

    // An answer read after the time-out by the client's own clock is no
    // reply within it, whatever it says; one read at the time-out itself
    // is still in time.
    void answerByTheClientsClock_data()
    {
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("took");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("recorded");
        QTest::newRow("in time") << 1000 << 999 << int(rsEcho) << int(rsEcho);
        QTest::newRow("at the time-out") << 1000 << 1000 << int(rsEcho) << int(rsEcho);
        QTest::newRow("a millisecond late") << 1000 << 1001 << int(rsEcho) << int(rsTimeOut);
        QTest::newRow("an error, late") << 1000 << 1500 << int(rsErrorUnreachable) << int(rsTimeOut);
        QTest::newRow("an error, in time") << 1000 << 20 << int(rsErrorUnreachable) << int(rsErrorUnreachable);
        QTest::newRow("no time-out") << 0 << 5000 << int(rsEcho) << int(rsEcho);
        QTest::newRow("the shortest time-out, late") << 1 << 2 << int(rsEcho) << int(rsTimeOut);
    }
    void answerByTheClientsClock()
    {
        QFETCH(int, timeout);
        QFETCH(int, took);
        QFETCH(int, kind);
        QFETCH(int, recorded);
        struct SetClock : IClock {
            uint64_t Now = 0;
            uint64_t NowMs() override { return Now; }
        } clock;
        TEchoClient echo;
        echo.Clock = &clock;
        echo.ReceiveTimeout = timeout;
        clock.Now = 700000 + uint64_t(took);
        echo.Answered(TReplyStatusType(kind), 700000);
        QCOMPARE(int(echo.ReplyStatus.ReplyStatusType), recorded);
        QCOMPARE(echo.ReplyStatus.MsRoundTripTime, uint32_t(took));
    }

    // The wait ends ReceiveTimeout after the request by the clock the client
    // is given: a clock that runs 100 ms a reading sees it end at 1000 ms.
    void deadlineIsReceiveTimeoutByTheClock()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to create a network namespace");
        struct StepClock : IClock {
            uint64_t Now = 1000000;
            uint64_t NowMs() override { return Now += 100; }
        } clock;
        TReplyStatus status;
        const QString failure = InNamespace([&] {
            TEchoClient echo;
            echo.Host = "127.0.0.1";
            echo.Clock = &clock;
            echo.KeepWaiting = [] { return true; };
            echo.ReceiveTimeout = 1000;
            echo.Ping();
            status = echo.ReplyStatus;
        });
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        QCOMPARE(status.ReplyStatusType, rsTimeOut);
        QVERIFY2(status.MsRoundTripTime >= 1000 && status.MsRoundTripTime <= 1100,
                 qPrintable(QString::number(status.MsRoundTripTime)));
    }

    void unresolvableNameIsAnError()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to create a network namespace (a look-up there cannot leave the machine)");
        QString error;
        const QString failure = InNamespace([&] {
            TEchoClient echo;
            echo.Host = "no-such-host.invalid";
            try {
                echo.Ping();
            } catch (const EAppError &e) {
                error = FaultMessage(e.Fault);
            }
        });
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        QVERIFY2(error.contains("no-such-host.invalid") && error.contains("resolve"), qPrintable(error));
    }
};

// The guiless main needs no display. The moc output is included after the class because a Q_OBJECT
// class defined in a .cpp has no header for moc's code to include.
QTEST_GUILESS_MAIN(TestIcmp)
#include "tst_icmp.moc"
