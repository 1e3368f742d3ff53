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
#include <netinet/icmp6.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <linux/sock_diag.h>

#include "SocketAddress.h"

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

    // inherited: a descriptor the helper is started with, as a careless
    // program could start it.
    bool Start(int inherited = -1)
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return false;
        Fd = pair[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
        if (inherited >= 0)
            posix_spawn_file_actions_adddup2(&actions, inherited, inherited); // clears its close-on-exec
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
    bool Send(const QByteArray &message)
    {
        return ::send(Fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL) == message.size();
    }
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

// The helper's own sockets (the raw ones, past its standard three), as
// copies in this process; what the kernel keeps for each is then readable.
static QList<int> HelperSockets(pid_t pid)
{
    QList<int> fds;
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return fds;
    for (const QString &name : QDir(QString("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System)) {
        const int fd = name.toInt();
        if (fd < 3 || !QFile::symLinkTarget(QString("/proc/%1/fd/%2").arg(pid).arg(fd)).contains("socket:"))
            continue;
        const int copy = int(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
        if (copy >= 0)
            fds << copy;
    }
    ::close(pidfd);
    return fds;
}

// What the kernel keeps for each of the helper's sockets (SO_MEMINFO).
static QList<std::array<uint32_t, SK_MEMINFO_VARS>> SocketMemory(pid_t pid)
{
    QList<std::array<uint32_t, SK_MEMINFO_VARS>> kept;
    for (const int fd : HelperSockets(pid)) {
        std::array<uint32_t, SK_MEMINFO_VARS> m{};
        socklen_t n = sizeof m;
        if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, m.data(), &n) == 0)
            kept << m;
        ::close(fd);
    }
    return kept;
}

// A datagram to a closed port of loopback whose unreachable message quotes
// what looks, in its first 8 bytes, like an echo request of identifier:
// from a port whose high byte is the request's type, of a length that is
// the identifier. -1 where the identifier gives no such length.
static int MimicSocket(bool v6, uint16_t identifier)
{
    if (identifier < 9 || identifier > 65000)
        return -1;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage from{};
    const uint8_t any6[16] = {};
    const uint8_t any4[4] = {};
    const socklen_t n =
        socklen_t(SocketAddressOf(v6, v6 ? any6 : any4, 0, uint16_t(IcmpFamily(v6).EchoType << 8), from));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&from), n) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// An unreachable or time-exceeded message that quotes an echo request of
// identifier from loopback to loopback, as a router would send it: the
// IPv4 one with its checksum, the IPv6 one summed by the kernel.
static QByteArray ErrorQuotingEcho(bool v6, bool exceeded, uint16_t identifier, uint16_t sequence)
{
    const TIcmpFamily &f = IcmpFamily(v6);
    const TEchoRequest request = MakeEchoRequest(f, identifier, sequence);
    QByteArray error(8, '\0');
    error[0] = char(exceeded ? f.ExceededType : f.UnreachType);
    QByteArray ip(v6 ? 40 : 20, '\0');
    if (v6) {
        ip[0] = 0x60;
        ip[5] = char(sizeof request.Bytes);
        ip[6] = char(IPPROTO_ICMPV6);
        ip[7] = 64;
        ip[23] = ip[39] = 1; // from ::1 to ::1
    } else {
        ip[0] = 0x45;
        ip[3] = char(20 + sizeof request.Bytes);
        ip[8] = 64;
        ip[9] = char(IPPROTO_ICMP);
        ip[12] = ip[16] = 127;
        ip[15] = ip[19] = 1; // from 127.0.0.1 to 127.0.0.1
    }
    error += ip + QByteArray(reinterpret_cast<const char *>(request.Bytes), sizeof request.Bytes);
    if (!v6) {
        uint32_t sum = 0;
        for (int i = 0; i + 1 < error.size(); i += 2)
            sum += uint8_t(error[i]) << 8 | uint8_t(error[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        error[2] = char(~sum >> 8);
        error[3] = char(~sum);
    }
    return error;
}

// Foreign ICMP on loopback, as fast as it goes, from a thread of the
// caller's namespace: echo requests with another identifier (IPv4 and
// IPv6, which the kernel answers where it answers echoes), unreachable and
// time-exceeded messages that quote such requests, datagrams to a closed
// port (their unreachable messages quote no echo request), and with mimic
// (the helper's identifier) datagrams whose unreachable messages quote
// what looks like the helper's echo request.
struct TFlood {
    std::atomic<bool> Stop{false};
    std::atomic<long> Sent{0};
    std::thread Thread;
    TFlood(uint16_t identifier, bool v6too, uint16_t mimic = 0)
    {
        Thread = std::thread([this, identifier, v6too, mimic] {
            const int mimic4 = mimic ? MimicSocket(false, mimic) : -1;
            const int mimic6 = mimic && v6too ? MimicSocket(true, mimic) : -1;
            const QByteArray lookalike(mimic > 8 ? mimic - 8 : 0, 'x');
            const int raw4 = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            const int raw6 = v6too ? ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6) : -1;
            const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in to4{};
            to4.sin_family = AF_INET;
            to4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sockaddr_in6 to6{};
            to6.sin6_family = AF_INET6;
            to6.sin6_addr = in6addr_loopback;
            sockaddr_in closed = to4;
            closed.sin_port = htons(9); // nothing listens in a new namespace
            for (uint16_t seq = 1; !Stop; ++seq) {
                const TEchoRequest r4 = MakeEchoRequest(IcmpFamily(false), identifier, seq);
                ::sendto(raw4, r4.Bytes, sizeof r4.Bytes, 0, reinterpret_cast<sockaddr *>(&to4), sizeof to4);
                if (raw6 >= 0) {
                    const TEchoRequest r6 = MakeEchoRequest(IcmpFamily(true), identifier, seq);
                    ::sendto(raw6, r6.Bytes, sizeof r6.Bytes, 0, reinterpret_cast<sockaddr *>(&to6), sizeof to6);
                }
                const QByteArray error4 = ErrorQuotingEcho(false, seq & 1, identifier, seq);
                ::sendto(raw4, error4.constData(), size_t(error4.size()), 0, reinterpret_cast<sockaddr *>(&to4),
                         sizeof to4);
                if (raw6 >= 0) {
                    const QByteArray error6 = ErrorQuotingEcho(true, seq & 1, identifier, seq);
                    ::sendto(raw6, error6.constData(), size_t(error6.size()), 0, reinterpret_cast<sockaddr *>(&to6),
                             sizeof to6);
                }
                ::sendto(udp, "x", 1, 0, reinterpret_cast<sockaddr *>(&closed), sizeof closed);
                ::sendto(mimic4, lookalike.constData(), size_t(lookalike.size()), 0,
                         reinterpret_cast<sockaddr *>(&closed), sizeof closed);
                sockaddr_in6 closed6 = to6;
                closed6.sin6_port = htons(9);
                ::sendto(mimic6, lookalike.constData(), size_t(lookalike.size()), 0,
                         reinterpret_cast<sockaddr *>(&closed6), sizeof closed6);
                ++Sent;
            }
            for (const int fd : {raw4, raw6, udp, mimic4, mimic6})
                if (fd >= 0)
                    ::close(fd);
        });
    }
    ~TFlood()
    {
        Stop = true;
        Thread.join();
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
        const struct {
            const char *Address;
            TDestinationClass Class;
        } refused[] = {
            {"0.0.0.0", dcUnspecified},
            {"0.1.2.3", dcUnspecified},
            {"224.0.0.1", dcMulticast},
            {"239.255.255.250", dcMulticast},
            {"255.255.255.255", dcBroadcast},
            {"240.0.0.1", dcBroadcast},
            {"::", dcUnspecified},
            {"ff02::1", dcMulticast},
            {"ff05::1", dcMulticast},
            {"::ffff:127.0.0.1", dcMappedV4},
            {"::127.0.0.1", dcCompatibleV4},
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
        const QString failure = InNamespace(
            [&] {
                THelper h;
                started = h.Start();
                refusedAnswer = h.Ask(message);
                next = h.Ask(RequestTo("127.0.0.1", 8));
            },
            true);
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
        long ticks = -1;
        const QString failure = InNamespace(
            [&] {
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
                const long before = CpuTicks(h.Pid);
                QElapsedTimer t;
                t.start();
                for (asked = 0; asked < 300; ++asked)
                    if (h.Ask(RequestTo("127.0.0.1", uint32_t(asked + 1))).Answer == eaEcho)
                        ++answered;
                took = t.elapsed();
                ticks = CpuTicks(h.Pid) - before;
                done = true;
                far.join();
                ::close(counter);
            },
            true);
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        qInfo("%d echo requests arrived in %lld ms", arrived, took);
        QCOMPARE(answered, 300);
        QCOMPARE(arrived, 300);
        QVERIFY2(arrived <= int(EchoHelperBurst) + took / int(EchoHelperIntervalMs) + 2,
                 qPrintable(QString("%1 echoes in %2 ms").arg(arrived).arg(took)));
        // It waits for its pace asleep: a spin would cost about the whole time.
        const long perSecond = ::sysconf(_SC_CLK_TCK);
        qInfo("the helper used %ld ticks of %ld a second", ticks, perSecond);
        QVERIFY2(ticks >= 0 && ticks * 1000 * 4 < took * perSecond,
                 qPrintable(QString("%1 ticks in %2 ms").arg(ticks).arg(took)));
    }

    // The raw sockets hear only this helper's own: other processes' ICMP,
    // a flood of it, neither queues while the helper is idle (its next
    // reply would be dropped behind it) nor wakes it while it waits.
    void hearsOnlyItsOwnReplies()
    {
        bool started = false;
        uint16_t identifier = 0;
        QList<std::array<uint32_t, SK_MEMINFO_VARS>> kept;
        TEchoHelperAnswer own4{}, own6{}, waited{};
        long ticks = -1, floodSent = 0;
        const QString failure = InNamespace(
            [&] {
                THelper h;
                started = h.Start();
                if (!started)
                    return;
                // Its identifier, off its first request as loopback carries it.
                const int spy = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
                h.Ask(RequestTo("127.0.0.1", 1));
                uint8_t packet[256];
                for (ssize_t n; (n = ::recv(spy, packet, sizeof packet, MSG_DONTWAIT)) > 28;) {
                    const uint8_t *icmp = packet + (packet[0] & 0x0F) * 4;
                    if (icmp[0] == ICMP_ECHO)
                        identifier = uint16_t(icmp[4] << 8 | icmp[5]);
                }
                ::close(spy);
                const uint16_t foreign = uint16_t(identifier ^ 0x5A5A);
                {
                    TFlood flood(foreign, true, identifier);
                    QThread::msleep(1000);
                }
                kept = SocketMemory(h.Pid);
                own4 = h.Ask(RequestTo("127.0.0.1", 2));
                own6 = h.Ask(RequestTo("::1", 3));
                // A wait for a reply that never comes, in the flood.
                WriteProc("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1");
                TFlood flood(foreign, false);
                const long before = CpuTicks(h.Pid);
                waited = h.Ask(RequestTo("127.0.0.1", 4), 3000);
                ticks = CpuTicks(h.Pid) - before;
                floodSent = flood.Sent;
            },
            true);
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        QVERIFY(started);
        QVERIFY(identifier != 0);
        QCOMPARE(kept.size(), 2);
        for (const auto &m : kept) {
            qInfo("queued %u bytes, receive buffer %u, dropped %u", m[SK_MEMINFO_RMEM_ALLOC], m[SK_MEMINFO_RCVBUF],
                  m[SK_MEMINFO_DROPS]);
            QCOMPARE(m[SK_MEMINFO_RMEM_ALLOC], 0u);
            QCOMPARE(m[SK_MEMINFO_DROPS], 0u);
            QVERIFY2(m[SK_MEMINFO_RCVBUF] <= 65536, qPrintable(QString::number(m[SK_MEMINFO_RCVBUF])));
        }
        QCOMPARE(int(own4.Answer), int(eaEcho));
        QCOMPARE(int(own6.Answer), int(eaEcho));
        QCOMPARE(waited.Token, 4u);
        QCOMPARE(int(waited.Answer), int(eaNone));
        const long perSecond = ::sysconf(_SC_CLK_TCK);
        qInfo("waiting 1000 ms in a flood of %ld foreign packets: %ld ticks of %ld a second", floodSent, ticks,
              perSecond);
        QVERIFY(floodSent > 1000);
        QVERIFY2(ticks >= 0 && ticks * 10 < perSecond,
                 qPrintable(QString("%1 ticks of %2 a second").arg(ticks).arg(perSecond)));
    }

    // The errors that quote the helper's own IPv6 request still reach it
    // through its filter: an unreachable and a time-exceeded message for an
    // echo to ::1 (which, in the namespace, gives no reply of its own).
    void ipv6ErrorsQuotingItsRequest()
    {
        QList<int> answers;
        const QString failure = InNamespace([&] {
            if (!WriteProc("/proc/sys/net/ipv6/icmp/echo_ignore_all", "1"))
                return;
            const int watch = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
            THelper h;
            if (watch < 0 || !h.Start())
                return;
            for (const uint8_t type : {uint8_t(ICMP6_DST_UNREACH), uint8_t(ICMP6_TIME_EXCEEDED)}) {
                h.Send(RequestTo("::1", type));
                // The request as loopback carries it, quoted behind the
                // IPv6 header it had, in the error sent back to ::1.
                uint8_t request[256];
                ssize_t n = -1;
                for (int i = 0; i < 50 && n < 0; ++i) {
                    pollfd p{watch, POLLIN, 0};
                    if (::poll(&p, 1, 100) > 0 && (n = ::recv(watch, request, sizeof request, 0)) > 0 &&
                        request[0] != ICMP6_ECHO_REQUEST)
                        n = -1;
                }
                QByteArray error(8, '\0');
                error[0] = char(type);
                QByteArray ip(40, '\0');
                ip[0] = 0x60;
                ip[4] = char(n >> 8);
                ip[5] = char(n);
                ip[6] = char(IPPROTO_ICMPV6);
                ip[7] = 64;
                ip[23] = ip[39] = 1; // from ::1 to ::1
                error += ip + QByteArray(reinterpret_cast<const char *>(request), n > 0 ? n : 0);
                sockaddr_in6 to{};
                to.sin6_family = AF_INET6;
                to.sin6_addr = in6addr_loopback;
                ::sendto(watch, error.constData(), size_t(error.size()), 0, reinterpret_cast<sockaddr *>(&to),
                         sizeof to);
                TEchoHelperAnswer a{};
                answers << (h.Receive(&a, sizeof a, 3000) == ssize_t(sizeof a) && a.Token == type ? int(a.Answer) : -1);
            }
            ::close(watch);
        });
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        QCOMPARE(answers, (QList<int>{int(eaUnreachable), int(eaTimeExceeded)}));
    }

    // Started by another program with a descriptor left open, the helper
    // keeps none of it: only its channel, its standard two and its sockets.
    void closesWhatItInherits()
    {
        QTemporaryFile marker;
        QVERIFY(marker.open());
        const int inherited = ::open(QFile::encodeName(marker.fileName()).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(inherited >= 3);
        QStringList held;
        bool started = false;
        const QString failure = InNamespace([&] {
            THelper h;
            started = h.Start(inherited);
            for (const QString &fd : QDir(QString("/proc/%1/fd").arg(h.Pid)).entryList(QDir::Files | QDir::System))
                if (fd.toInt() >= 3)
                    held << QFile::symLinkTarget(QString("/proc/%1/fd/%2").arg(h.Pid).arg(fd));
        });
        ::close(inherited);
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        QVERIFY(started);
        QCOMPARE(held.size(), 2);
        for (const QString &target : held)
            QVERIFY2(target.contains("socket:"), qPrintable(target));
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
        QVERIFY2(ticks >= 0 && ticks * 10 < perSecond,
                 qPrintable(QString("%1 ticks of %2 a second").arg(ticks).arg(perSecond)));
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
        IcmpOf(echo).SocketKind = TIcmpEcho::skRaw;
        IcmpOf(echo).HelperPath = StandIn("report");
        QString error;
        try {
            echo.Ping();
        } catch (const EEchoError &e) {
            QCOMPARE(int(e.Fault.Kind), int(fkPingUnusable));
            error = FaultMessage(e.Fault);
        }
        ::close(inherited);
        QVERIFY2(error.endsWith("ended before it was ready: fds 0=socket 1=/dev/null 2=pipe env 0."),
                 qPrintable(error));

        QByteArray environ, noNewPrivs, caps, bounding;
        const QString failure = InNamespace(
            [&] {
                TEchoClient real;
                real.Host = "127.0.0.1";
                IcmpOf(real).SocketKind = TIcmpEcho::skRaw;
                IcmpOf(real).HelperPath = Helper;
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
            },
            true);
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        QCOMPARE(environ, QByteArray());
        QCOMPARE(noNewPrivs, QByteArray("1"));
        QCOMPARE(caps, QByteArray("0000000000000000 0000000000000000 0000000000000000 0000000000000000 "));
        QCOMPARE(bounding, QByteArray("0000000000000000"));
    }

    // A helper that does not serve ends the test by ICMP at its first
    // batch, with its reason; TCP then measures, as for a server that drops
    // ping, and the report never blames the server. However it fails late,
    // again and again, ICMP gives up within 5 s of the start of the batch
    // it first failed, and names its first failure; a helper that keeps
    // just inside its tolerances is given up once it was 5 s late in all:
    // no broken helper costs more than 5 s beyond the test of a host that
    // never answers (four time-outs). Each would cost sixteen batches (31
    // to 89 s), the one that keeps inside them 7 s more than a silent host.
    void brokenHelperGivesUpSoon_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("mostPings");
        QTest::newRow("no hello") << "nohello"
                                  << "was not ready within 3000 ms" << 1;
        QTest::newRow("hangs after its hello") << "hang"
                                               << "gave no answer within 2000 ms" << 1;
        QTest::newRow("answers 2.5 s late") << "late"
                                            << "gave no answer within 2000 ms" << 1;
        QTest::newRow("wrong tokens") << "wrongtoken"
                                      << "gave no answer within 2000 ms" << 1;
        QTest::newRow("an answer a byte too long") << "long"
                                                   << "sent a message of 17 bytes where 16 belong" << 1;
        QTest::newRow("ends 1.9 s into each request") << "die"
                                                      << "kept failing for 5000 ms (first: ended)" << 5;
        QTest::newRow("hello at 2.9 s, ends 1.9 s into each") << "slowdie"
                                                              << "kept failing for 5000 ms (first: ended)" << 1;
        QTest::newRow("a send error 0.9 s into each")
            << "unreach"
            << "kept failing for 5000 ms (first: Network is unreachable)" << 7;
        QTest::newRow("an echo reply that took 2 s") << "claims"
                                                     << "answered 2000 ms after a request given 1000 ms" << 1;
        QTest::newRow("an answer of no kind") << "oddkind"
                                              << "gave an answer of no known kind (77)" << 1;
        QTest::newRow("ends at each request") << "quit"
                                              << "ended" << 16;
        // Never past a tolerance, yet 7 s later than a silent host in all.
        QTest::newRow("hello at 2.99 s, \"no reply\" at 1.99 s") << "dawdle"
                                                                 << "was late by 5000 ms in all in this test" << 3;
        QTest::newRow("\"no reply\" at once") << "noreply"
                                              << "answered that no reply came" << 1;
    }
    void brokenHelperGivesUpSoon()
    {
        QFETCH(QString, mode);
        QFETCH(QString, reason);
        QFETCH(int, mostPings);
        const TListener listener;
        QVERIFY(listener.Port > 0);
        TCountingEcho echo;
        echo.Host = "127.0.0.1";
        echo.Port = listener.Port;
        IcmpOf(echo).SocketKind = TIcmpEcho::skRaw;
        IcmpOf(echo).HelperPath = StandIn(mode);
        TMonotonicClock clock;
        QElapsedTimer t;
        t.start();
        const TLatencyResult r = RunAutoDetect(echo, clock, LatencyLevelCount, [](int) { return true; });
        const qint64 took = t.elapsed();
        qInfo("%s: %lld ms, %d echoes by ICMP", qPrintable(mode), took, echo.IcmpPings);
        QVERIFY2(took < 4 * EchoTimeoutMs + 5000 + 500, qPrintable(QString::number(took)));
        QCOMPARE(int(r.IcmpOutcome), int(loUnusable));
        QVERIFY2(FaultReasonText(r.IcmpFault).startsWith("The echo helper " + IcmpOf(echo).HelperPath + " ") &&
                     FaultReasonText(r.IcmpFault).contains(reason),
                 qPrintable(FaultReasonText(r.IcmpFault)));
        QVERIFY2(echo.IcmpPings <= mostPings, qPrintable(QString::number(echo.IcmpPings)));
        QCOMPARE(int(r.Outcome), int(loMeasured));
        QCOMPARE(r.Method, emTcp);
        QCOMPARE(echo.TcpPings, 24);
        QCOMPARE(MeasuredByLine(r),
                 QString("Ping could not be used here; the time is that of a TCP connection to port %1.")
                     .arg(listener.Port));
        QCOMPARE(MeasuredByNote(r),
                 QString(" by TCP to port %1 (ping failed: %2)").arg(listener.Port).arg(FaultReasonText(r.IcmpFault)));

        // Without a port to fall back on, the outcome is the helper's. The
        // next test gives the helper its time anew.
        echo.Port = 0;
        const int before = echo.IcmpPings;
        const TLatencyResult alone = RunAutoDetect(echo, clock, LatencyLevelCount, [](int) { return true; });
        QCOMPARE(int(alone.Outcome), int(loUnusable));
        QCOMPARE(FailureLines(alone), QStringList{FaultReasonText(alone.Fault)});
        QVERIFY2(mostPings == 1 || echo.IcmpPings - before > 1, qPrintable(QString::number(echo.IcmpPings - before)));
    }

    // An answer that took longer than its time-out, by the program's clock
    // (1150 ms) or by the helper's (1001 ms), is no reply: no level, and no
    // blame for the helper, which a loaded machine delays now and then. The
    // time-out itself is still a round trip.
    void lateAnswerIsNoReply_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("replied");
        QTest::newRow("150 ms late by the program's clock") << "tardy" << false;
        QTest::newRow("1001 ms by the helper's") << "overclaims" << false;
        QTest::newRow("1000 ms by the helper's") << "ontime" << true;
    }
    void lateAnswerIsNoReply()
    {
        QFETCH(QString, mode);
        QFETCH(bool, replied);
        const TListener listener;
        TCountingEcho echo;
        echo.Host = "127.0.0.1";
        echo.Port = listener.Port;
        IcmpOf(echo).SocketKind = TIcmpEcho::skRaw;
        IcmpOf(echo).HelperPath = StandIn(mode);
        TMonotonicClock clock;
        const TLatencyResult r = RunAutoDetect(echo, clock, LatencyLevelCount, [](int) { return true; });
        QCOMPARE(int(r.Outcome), int(loMeasured));
        if (replied) {
            QCOMPARE(r.Method, emIcmp);
            QCOMPARE(echo.TcpPings, 0);
            return;
        }
        QCOMPARE(int(r.IcmpOutcome), int(loNoEchoReply));
        QCOMPARE(FaultReasonText(r.IcmpFault), QString("no reply within 1000 ms"));
        QCOMPARE(r.Method, emTcp);
        QCOMPARE(MeasuredByLine(r),
                 QString("The server did not answer ping; the time is that of a TCP connection to port %1.")
                     .arg(listener.Port));
    }

    // The real helper stopped for a second 0.6 s into a request to a host
    // that never answers answers 0.6 s past the time-out: that echo timed
    // out, and the helper serves on.
    void stoppedHelperIsNotBroken()
    {
        TReplyStatusType first = rsEcho, stopped = rsEcho, after = rsEcho;
        QString error;
        const QString failure = InNamespace(
            [&] {
                if (!WriteProc("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"))
                    return;
                TEchoClient echo;
                echo.Host = "127.0.0.1";
                IcmpOf(echo).SocketKind = TIcmpEcho::skRaw;
                IcmpOf(echo).HelperPath = Helper;
                std::thread stopper;
                try {
                    echo.Ping();
                    first = echo.ReplyStatus.ReplyStatusType;
                    const QList<pid_t> helpers = ChildHelpers();
                    if (helpers.size() != 1)
                        return;
                    stopper = std::thread([pid = helpers[0]] {
                        QThread::msleep(600);
                        ::kill(pid, SIGSTOP);
                        QThread::msleep(1000);
                        ::kill(pid, SIGCONT);
                    });
                    echo.Ping();
                    stopper.join();
                    stopped = echo.ReplyStatus.ReplyStatusType;
                    echo.Ping();
                    after = echo.ReplyStatus.ReplyStatusType;
                } catch (const EAppError &e) {
                    error = FaultMessage(e.Fault);
                }
                if (stopper.joinable())
                    stopper.join();
            },
            true);
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(first, rsTimeOut);
        QCOMPARE(stopped, rsTimeOut);
        QCOMPARE(after, rsTimeOut);
    }

    // This process, not the helper, late: it wakes 2.5 s after a request
    // to a host that never answers, past the 2 s it gives the helper, and
    // finds the helper's "no reply" waiting since 1 s. The echo timed out,
    // and the helper, which did its job, serves on.
    void lateProgramDoesNotBlameTheHelper()
    {
        struct StallingClock : IClock {
            TMonotonicClock Real;
            int StallAt = 0; // the reading, counted from 1, that comes 2.5 s late
            uint64_t NowMs() override
            {
                if (StallAt > 0 && --StallAt == 0)
                    QThread::msleep(2500);
                return Real.NowMs();
            }
        } clock;
        TReplyStatusType stalled = rsEcho, after = rsEcho;
        QList<pid_t> before, since;
        QString error;
        const QString failure = InNamespace([&] {
            TEchoClient echo;
            echo.Host = "127.0.0.1";
            echo.Clock = &clock;
            IcmpOf(echo).SocketKind = TIcmpEcho::skRaw;
            IcmpOf(echo).HelperPath = Helper;
            try {
                echo.Ping();
                before = ChildHelpers();
                // The request's start, then the wait's first look at the clock.
                clock.StallAt = 2;
                echo.Ping();
                stalled = echo.ReplyStatus.ReplyStatusType;
                echo.Ping();
                after = echo.ReplyStatus.ReplyStatusType;
                since = ChildHelpers();
            } catch (const EAppError &e) {
                error = FaultMessage(e.Fault);
            }
        });
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(clock.StallAt, 0);
        QCOMPARE(stalled, rsTimeOut);
        QCOMPARE(after, rsTimeOut);
        QCOMPARE(before.size(), 1);
        QCOMPARE(since, before);
    }

    // A helper started in a flood of foreign ICMP, twenty times: what came
    // before its filter is gone by its hello, and its first echo by each
    // family is answered.
    void freshHelperInAFlood()
    {
        int started = 0, queuedAtHello = 0, answered4 = 0, answered6 = 0;
        long floodSent = 0;
        const QString failure = InNamespace(
            [&] {
                TFlood flood(0x4242, true);
                QThread::msleep(100);
                for (int i = 0; i < 20; ++i) {
                    THelper h;
                    if (!h.Start())
                        continue;
                    ++started;
                    for (const auto &m : SocketMemory(h.Pid))
                        queuedAtHello += m[SK_MEMINFO_RMEM_ALLOC] != 0;
                    answered4 += h.Ask(RequestTo("127.0.0.1", 1)).Answer == eaEcho;
                    answered6 += h.Ask(RequestTo("::1", 2)).Answer == eaEcho;
                }
                floodSent = flood.Sent;
            },
            true);
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        qInfo("in a flood of %ld: %d of 20 first IPv4 echoes answered, %d of IPv6, %d sockets with a queue at hello",
              floodSent, answered4, answered6, queuedAtHello);
        QVERIFY(floodSent > 1000);
        QCOMPARE(started, 20);
        QCOMPARE(queuedAtHello, 0);
        QCOMPARE(answered4, 20);
        QCOMPARE(answered6, 20);
    }

    // An answer to an earlier request (one given up) is never taken for
    // the one awaited.
    void staleAnswerIsNotTheAwaitedOne()
    {
        TEchoClient echo;
        echo.Host = "127.0.0.1";
        IcmpOf(echo).SocketKind = TIcmpEcho::skRaw;
        IcmpOf(echo).HelperPath = StandIn("stale");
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
        const QString failure = InNamespace(
            [&] {
                TEchoClient echo;
                echo.Host = "127.0.0.1";
                IcmpOf(echo).SocketKind = TIcmpEcho::skRaw;
                IcmpOf(echo).HelperPath = path;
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
            },
            true);
        if (!failure.isEmpty())
            QSKIP(qPrintable("no network namespace: " + failure));
        QCOMPARE(killed.size(), 1);
        QCOMPARE(after.size(), 1);
        QVERIFY(after[0] != killed[0]);
        QVERIFY2(r.Ok(), qPrintable(FaultReasonText(r.Fault)));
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
        QCOMPARE(FaultReasonText(r.Fault),
                 QString("\"224.0.0.1\" is a multicast address, not one host: no echo request is sent to it."));
    }

    // The echo path speaks the language in force, as the rest does.
    void japaneseMessages()
    {
        SetMLType(1);
        const auto english = qScopeGuard([] { SetMLType(0); });
        TCountingEcho echo;
        echo.Host = "ff02::1";
        TMonotonicClock clock;
        QCOMPARE(FaultReasonText(RunAutoDetect(echo, clock, LatencyLevelCount, [](int) { return true; }).Fault),
                 QString::fromUtf8(
                     "\"ff02::1\"はマルチキャストアドレスで、1台のホストではありません。エコー要求は送りません。"));
        echo.Host = "127.0.0.1";
        IcmpOf(echo).SocketKind = TIcmpEcho::skRaw;
        IcmpOf(echo).HelperPath = StandIn("report");
        const TLatencyResult r = RunLatencyTest(echo, clock, LatencyLevelCount, [](int) { return true; });
        QCOMPARE(int(r.Outcome), int(loUnusable));
        QVERIFY2(FaultReasonText(r.Fault).contains(QString::fromUtf8("準備ができる前に終了しました")),
                 qPrintable(FaultReasonText(r.Fault)));
        QCOMPARE(FailureLines(r), QStringList{FaultReasonText(r.Fault)});
    }
};

QTEST_GUILESS_MAIN(TestEchoHelper)
#include "tst_echohelper.moc"
