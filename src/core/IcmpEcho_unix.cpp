// ICMP echo on Linux. An unprivileged ping socket where the system allows
// it, in this process. Where it does not, the echo helper (settingtool-echo)
// does the echo with its raw socket: this process, which loads Qt and its
// plugins, never holds a raw socket or a capability.
#include "IcmpEcho.h"
#include "AppError.h"
#include "EchoHelperProtocol.h"
#include "IcmpPacket.h"
#include "Platform.h"
#include "_SplitML.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "EchoAddress.h"

// One started helper: its process and our end of the socket pair. Closing
// our end ends it.
struct TEchoHelperLink {
    pid_t Pid = -1;
    int Fd = -1;
    int32_t SocketErrno[2] = {EPERM, EPERM};
    uint32_t LastToken = 0;
    QByteArray Path;
    ~TEchoHelperLink()
    {
        if (Fd >= 0)
            ::close(Fd);
        if (Pid <= 0)
            return;
        // It leaves as soon as it sees our end closed; a hung one is ended.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(Pid, nullptr, WNOHANG) != 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, nullptr, 0);
    }
};

namespace {

struct TSocket {
    int Fd = -1;
    explicit TSocket(int fd) : Fd(fd) {}
    TSocket(const TSocket &) = delete;
    TSocket &operator=(const TSocket &) = delete;
    ~TSocket()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// The helper lies beside the program in a build or an unpacked tree, and in
// the prefix's libexec folder when installed.
QByteArray DefaultEchoHelperPath()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return QByteArrayLiteral(SETTINGTOOL_ECHO_HELPER);
    QByteArray dir(self, n);
    dir.truncate(dir.lastIndexOf('/'));
    for (const QByteArray &candidate : {dir + "/settingtool-echo", dir + "/../libexec/settingtool/settingtool-echo"})
        if (::access(candidate.constData(), X_OK) == 0)
            return candidate;
    return QByteArrayLiteral(SETTINGTOOL_ECHO_HELPER);
}

EEchoSocketError NoEchoSocket(int err, const QByteArray &helper)
{
    return EEchoSocketError(
        GetMLStr(QStringLiteral(
            "Cannot open an ICMP socket: %1. Allow ping sockets for your group (sysctl net.ipv4.ping_group_range), "
            "or install the package (or give its echo helper the right: setcap cap_net_raw+p %2).|"
            "ICMPソケットを開けません: %1。グループにpingソケットを許可する（sysctl net.ipv4.ping_group_range）か、"
            "パッケージをインストールしてください（またはエコー補助プログラムに権限を与えてください: setcap cap_net_raw+p %2）。"))
            .arg(SystemReason(err), QString::fromLocal8Bit(helper)));
}

enum TWaitResult { wrReady, wrDeadline, wrCancelled };

// Waits until fd has something to read or the deadline passes. The window's
// events go through every ~50 ms by the clock, whatever arrives meanwhile.
TWaitResult WaitReadable(TIcmpEcho &echo, int fd, uint64_t deadline, short &revents)
{
    for (;;) {
        if (!echo.Pump())
            return wrCancelled;
        int slice = 0;
        if (!echo.NextWait(deadline, slice))
            return wrDeadline;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, slice);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw EAppError(QStringLiteral("Cannot receive the echo reply from \"%1\": %2.").arg(echo.Host, SystemReason(errno)));
        }
        if (ready > 0) {
            revents = p.revents;
            return wrReady;
        }
    }
}

void Answered(TIcmpEcho &echo, TReplyStatusType kind, uint64_t start)
{
    echo.ReplyStatus.ReplyStatusType = kind;
    echo.ReplyStatus.MsRoundTripTime = uint32_t(echo.Clock->NowMs() - start);
}

TReplyStatusType StatusOf(TEchoAnswer answer)
{
    switch (answer) {
    case eaEcho:
        return rsEcho;
    case eaUnreachable:
        return rsErrorUnreachable;
    case eaTimeExceeded:
        return rsErrorTTLExceeded;
    case eaNone:
        break;
    }
    return rsTimeOut;
}

// A ping socket's unreachable and time-exceeded messages wait on its error
// queue: the answer they give to our request, or eaNone.
TEchoAnswer ReadErrorQueue(int fd, const TIcmpFamily &f, const TEchoRequest &request)
{
    uint8_t control[512];
    uint8_t quoted[EchoRequestSize + 64];
    msghdr msg{};
    iovec iov{quoted, sizeof quoted};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t r = ::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    // The queued packet is our own request as sent.
    if (r < 8 || uint16_t(quoted[6] << 8 | quoted[7]) != request.Sequence)
        return eaNone;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (!(c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) &&
            !(c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR))
            continue;
        sock_extended_err ee;
        std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
        if (ee.ee_origin != (f.Family == AF_INET6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP))
            continue;
        if (ee.ee_type == f.UnreachType)
            return eaUnreachable;
        if (ee.ee_type == f.ExceededType)
            return eaTimeExceeded;
    }
    return eaNone;
}

// A ping socket for the family, with the ICMP errors that answer our
// requests queued to it; -1 with errno where the system allows none.
int OpenPingSocket(const TIcmpFamily &f)
{
    const int fd = ::socket(f.Family, SOCK_DGRAM | SOCK_CLOEXEC, f.Protocol);
    if (fd < 0)
        return -1;
    const int on = 1;
    if (f.Family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
    else
        ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    return fd;
}

// Sends the request; the kernel puts its own identifier in it, which the
// request then carries too, and hands us only the replies that carry it.
void SendRequest(TIcmpEcho &echo, int fd, const TIcmpFamily &f, const TEchoAddress &target, TEchoRequest &request)
{
    sockaddr_storage to;
    const socklen_t toLen = TargetSocketAddress(f, target.Bytes, target.ScopeId, to);
    ssize_t sent;
    do
        sent = ::sendto(fd, request.Bytes, sizeof request.Bytes, 0, reinterpret_cast<const sockaddr *>(&to), toLen);
    while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(sizeof request.Bytes))
        throw EAppError(QStringLiteral("Cannot send an echo request to \"%1\": %2.").arg(echo.Host, SystemReason(sent < 0 ? errno : EMSGSIZE)));
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) == 0)
        request.Identifier = ntohs(f.Family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&local)->sin6_port
                                                        : reinterpret_cast<sockaddr_in *>(&local)->sin_port);
}

// What one arrival on the socket says of the request: its echo reply, an
// ICMP error that quotes it, or nothing of it.
TEchoAnswer ReadArrival(TIcmpEcho &echo, int fd, const TIcmpFamily &f, const TEchoAddress &target, const TEchoRequest &request,
                        short revents)
{
    if (revents & POLLERR)
        return ReadErrorQueue(fd, f, request);
    if (!(revents & POLLIN))
        return eaNone;
    uint8_t buffer[4096];
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const ssize_t r = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLen);
    if (r >= 0)
        return ClassifyIcmp(f, request, target.Bytes, from, buffer, size_t(r)) == eaEcho ? eaEcho : eaNone;
    if (errno == EBADF || errno == EFAULT || errno == EINVAL || errno == ENOTSOCK || errno == ENOMEM)
        throw EAppError(QStringLiteral("Cannot receive the echo reply from \"%1\": %2.").arg(echo.Host, SystemReason(errno)));
    if (errno == EINTR || errno == EAGAIN)
        return eaNone;
    // An ICMP error that arrived meanwhile surfaces here once (EHOSTUNREACH
    // and the like); the queue says what it was.
    return ReadErrorQueue(fd, f, request);
}

void PingThroughPingSocket(TIcmpEcho &echo, int fd, const TIcmpFamily &f, const TEchoAddress &target)
{
    TEchoRequest request = MakeEchoRequest(f, echo.Identifier, ++echo.Sequence);
    const uint64_t start = echo.Clock->NowMs();
    SendRequest(echo, fd, f, target, request);
    const uint64_t deadline = start + uint64_t(echo.ReceiveTimeout > 0 ? echo.ReceiveTimeout : 0);
    for (;;) {
        short revents = 0;
        switch (WaitReadable(echo, fd, deadline, revents)) {
        case wrCancelled:
            echo.ReplyStatus.ReplyStatusType = rsTimeOut;
            return;
        case wrDeadline:
            Answered(echo, rsTimeOut, start);
            return;
        case wrReady:
            break;
        }
        const TEchoAnswer answer = ReadArrival(echo, fd, f, target, request, revents);
        if (answer != eaNone) {
            Answered(echo, StatusOf(answer), start);
            return;
        }
    }
}

// Starts the helper with nothing of ours: its standard input is its end of
// the socket pair, its environment empty. Returns once it said hello.
std::shared_ptr<TEchoHelperLink> StartEchoHelper(TIcmpEcho &echo)
{
    auto link = std::make_shared<TEchoHelperLink>();
    link->Path = echo.HelperPath.isEmpty() ? DefaultEchoHelperPath() : echo.HelperPath.toLocal8Bit();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        throw EAppError(QStringLiteral("Cannot start the echo helper: socketpair: %1.").arg(SystemReason(errno)));
    link->Fd = pair[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char name[] = "settingtool-echo";
    char *argv[] = {name, nullptr};
    char *envp[] = {nullptr};
    const int spawned = ::posix_spawn(&link->Pid, link->Path.constData(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (spawned != 0) {
        link->Pid = -1;
        throw EEchoSocketError(GetMLStr(QStringLiteral("Cannot start the echo helper %1: %2.|エコー補助プログラム%1を起動できません: %2。"))
                                   .arg(QString::fromLocal8Bit(link->Path), SystemReason(spawned)));
    }
    short revents = 0;
    const TWaitResult waited = WaitReadable(echo, link->Fd, echo.Clock->NowMs() + 5000, revents);
    if (waited == wrCancelled)
        return link;
    TEchoHelperHello hello{};
    if (waited != wrReady || ::recv(link->Fd, &hello, sizeof hello, MSG_DONTWAIT) != ssize_t(sizeof hello) ||
        hello.Version != EchoHelperVersion)
        throw EAppError(QStringLiteral("The echo helper %1 did not start (see its message on standard error).")
                            .arg(QString::fromLocal8Bit(link->Path)));
    link->SocketErrno[0] = hello.SocketErrno[0];
    link->SocketErrno[1] = hello.SocketErrno[1];
    return link;
}

void PingThroughHelper(TIcmpEcho &echo, const TIcmpFamily &f, const TEchoAddress &target)
{
    if (!echo.Helper) {
        echo.Helper = StartEchoHelper(echo);
        if (echo.Cancelled) {
            echo.ReplyStatus.ReplyStatusType = rsTimeOut;
            return;
        }
    }
    TEchoHelperLink &link = *echo.Helper;
    const bool v6 = f.Family == AF_INET6;
    if (link.SocketErrno[v6] != 0)
        throw NoEchoSocket(link.SocketErrno[v6], link.Path);

    TEchoHelperRequest q{};
    q.Token = ++link.LastToken;
    q.V6 = v6;
    std::memcpy(q.Address, target.Bytes, f.AddressSize);
    q.ScopeId = target.ScopeId;
    q.TimeoutMs = uint32_t(std::clamp(echo.ReceiveTimeout, 0, int(EchoHelperMaxTimeoutMs)));
    const uint64_t start = echo.Clock->NowMs();
    auto lost = [&] {
        const QString path = QString::fromLocal8Bit(link.Path);
        echo.Helper.reset();
        return EAppError(QStringLiteral("The echo helper %1 stopped answering.").arg(path));
    };
    if (::send(link.Fd, &q, sizeof q, MSG_NOSIGNAL) != ssize_t(sizeof q))
        throw lost();
    // The helper keeps the time-out; a second more tells a helper that hangs.
    const uint64_t deadline = start + q.TimeoutMs + 1000;
    for (;;) {
        short revents = 0;
        switch (WaitReadable(echo, link.Fd, deadline, revents)) {
        case wrCancelled:
            // Its answer comes later and is told apart by its token.
            echo.ReplyStatus.ReplyStatusType = rsTimeOut;
            return;
        case wrDeadline:
            throw lost();
        case wrReady:
            break;
        }
        TEchoHelperAnswer a{};
        const ssize_t r = ::recv(link.Fd, &a, sizeof a, MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (r != ssize_t(sizeof a))
            throw lost();
        if (a.Token != q.Token)
            continue;
        if (a.Errno != 0)
            throw EAppError(QStringLiteral("Cannot send an echo request to \"%1\": %2.").arg(echo.Host, SystemReason(a.Errno)));
        Answered(echo, StatusOf(TEchoAnswer(a.Answer)), start);
        return;
    }
}

} // namespace

bool LookUpHost(const QByteArray &host, TEchoAddress &address, QString &error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM; // one entry per address
    addrinfo *found = nullptr;
    const int gai = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    const int err = errno;
    if (gai != 0 || !found) {
        error = gai == EAI_SYSTEM ? SystemReason(err) : QString::fromLocal8Bit(::gai_strerror(gai ? gai : EAI_NONAME));
        return false;
    }
    address = PickEchoAddress(found);
    // 0.0.0.0 stands for this host, as the kernel reads it: the reply comes
    // from loopback.
    static const uint8_t any[4] = {0, 0, 0, 0};
    if (!address.V6 && std::memcmp(address.Bytes, any, 4) == 0)
        address.Bytes[0] = 127, address.Bytes[3] = 1;
    ::freeaddrinfo(found);
    return true;
}

void TIcmpEcho::PingAddress(const TEchoAddress &target)
{
    const TIcmpFamily &f = IcmpFamily(target.V6);
    UsedRawSocket = false;
    if (SocketKind != skRaw) {
        const TSocket sock(OpenPingSocket(f));
        if (sock.Fd >= 0) {
            PingThroughPingSocket(*this, sock.Fd, f, target);
            return;
        }
        if (SocketKind == skDatagram)
            throw NoEchoSocket(errno, DefaultEchoHelperPath());
    }
    UsedRawSocket = true;
    PingThroughHelper(*this, f, target);
}
