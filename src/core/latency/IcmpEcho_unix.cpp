// ICMP echo on Linux. An unprivileged ping socket where the system allows
// it, in this process. Where it does not, the echo helper (settingtool-echo)
// does the echo with its raw socket: this process, which loads Qt and its
// plugins, never holds a raw socket or a capability.
#include "IcmpEcho.h"
#include "AppError.h"
#include "EchoHelperProtocol.h"
#include "IcmpPacket.h"
#include "Platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "SocketAddress.h"

// One started helper: its process, our end of the socket pair and the read
// end of its standard error. Closing our end of the pair ends it.
struct TEchoHelperLink {
    pid_t Pid = -1;
    int Fd = -1;
    int ErrorFd = -1;
    int32_t SocketErrno[2] = {EPERM, EPERM};
    uint32_t LastToken = 0;
    QByteArray Path;
    bool Broken = false; // given up: it is ended at once, not waited for
    ~TEchoHelperLink()
    {
        if (Fd >= 0)
            ::close(Fd);
        if (ErrorFd >= 0)
            ::close(ErrorFd);
        if (Pid <= 0)
            return;
        if (Broken)
            ::kill(Pid, SIGKILL);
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

// How long a started helper has to say hello.
constexpr int HelperHelloMs = 3000;
// How long the helper may go on failing in one test, from the start of the
// batch it first failed, before the test by ICMP gives up: the time it took
// to fail the first time counts too, so that a broken helper costs a test
// at most this much more than a host that never answers.
constexpr int HelperFaultMs = 5000;
// An answer that took longer than its time-out, by either clock, is no reply
// (on a loaded machine a healthy helper is late now and then); one later by
// this much or more breaks the time-out it was given: the helper is broken.
constexpr int HelperFarLateMs = 1000;
// A helper's clock and ours are one (monotonic), read a moment apart and cut
// to milliseconds: an answer of "no reply" that came this much or more
// before its time-out could have run out is a lie.
constexpr int HelperClockSlackMs = 10;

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

EEchoError NoEchoSocket(int err, const QByteArray &helper)
{
    TFault f = EchoFault(ewIcmpSocket, std::string(), SystemReason(err).toStdString());
    f.Other = QString::fromLocal8Bit(helper).toStdString();
    return EEchoError(f);
}

[[noreturn]] void RaiseReceiveError(const TEchoClient &client, int err)
{
    throw EEchoError(EchoFault(ewReceive, client.Host.toStdString(), SystemReason(err).toStdString()));
}

[[noreturn]] void RaiseSendError(const TEchoClient &client, int err)
{
    throw EEchoError(EchoFault(ewSend, client.Host.toStdString(), SystemReason(err).toStdString()));
}

// The system's "wait until ready" for a descriptor, in the client's clocked wait.
TWaitResult WaitFor(TEchoClient &client, int fd, uint64_t deadline, short &revents)
{
    return client.WaitUntil(deadline, [&](int slice) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, slice);
        if (ready < 0 && errno != EINTR)
            RaiseReceiveError(client, errno);
        revents = p.revents;
        return ready > 0;
    });
}

TReplyStatusType StatusOf(TEchoAnswer answer)
{
    switch (answer) {
    case eaEcho: return rsEcho;
    case eaUnreachable: return rsErrorUnreachable;
    case eaTimeExceeded: return rsErrorTTLExceeded;
    case eaNone: break;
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
void SendRequest(TEchoClient &client, int fd, const TIcmpFamily &f, const TEchoAddress &target, TEchoRequest &request)
{
    sockaddr_storage to;
    const socklen_t toLen = socklen_t(SocketAddressOf(target.V6, target.Bytes, target.ScopeId, 0, to));
    ssize_t sent;
    do
        sent = ::sendto(fd, request.Bytes, sizeof request.Bytes, 0, reinterpret_cast<const sockaddr *>(&to), toLen);
    while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(sizeof request.Bytes))
        RaiseSendError(client, sent < 0 ? errno : EMSGSIZE);
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) == 0)
        request.Identifier = ntohs(f.Family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&local)->sin6_port
                                                        : reinterpret_cast<sockaddr_in *>(&local)->sin_port);
}

// What one arrival on the socket says of the request: its echo reply, an
// ICMP error that quotes it, or nothing of it.
TEchoAnswer ReadArrival(TEchoClient &client, int fd, const TIcmpFamily &f, const TEchoAddress &target,
                        const TEchoRequest &request, short revents)
{
    if (revents & POLLERR)
        return ReadErrorQueue(fd, f, request);
    if (!(revents & POLLIN))
        return eaNone;
    uint8_t buffer[4096];
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const ssize_t r =
        ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLen);
    if (r >= 0)
        return ClassifyIcmp(f, request, target.Bytes, from, buffer, size_t(r)) == eaEcho ? eaEcho : eaNone;
    if (errno == EBADF || errno == EFAULT || errno == EINVAL || errno == ENOTSOCK || errno == ENOMEM)
        RaiseReceiveError(client, errno);
    if (errno == EINTR || errno == EAGAIN)
        return eaNone;
    // An ICMP error that arrived meanwhile surfaces here once (EHOSTUNREACH
    // and the like); the queue says what it was.
    return ReadErrorQueue(fd, f, request);
}

void PingThroughPingSocket(TEchoClient &client, TIcmpEcho &icmp, int fd, const TIcmpFamily &f,
                           const TEchoAddress &target)
{
    TEchoRequest request = MakeEchoRequest(f, icmp.Identifier, ++icmp.Sequence);
    const uint64_t start = client.Clock->NowMs();
    SendRequest(client, fd, f, target, request);
    const uint64_t deadline = start + uint64_t(client.ReceiveTimeout > 0 ? client.ReceiveTimeout : 0);
    for (;;) {
        short revents = 0;
        switch (WaitFor(client, fd, deadline, revents)) {
        case wrCancelled: client.ReplyStatus.ReplyStatusType = rsTimeOut; return;
        case wrDeadline: client.Answered(rsTimeOut, start); return;
        case wrReady: break;
        }
        const TEchoAnswer answer = ReadArrival(client, fd, f, target, request, revents);
        if (answer != eaNone) {
            client.Answered(StatusOf(answer), start);
            return;
        }
    }
}

// The helper's fault: how it failed, and where the first of its failures
// in this test is named, that one.
EEchoError HelperFault(TEchoReason reason, const QByteArray &path, const THelperWhat &what,
                       const THelperWhat &first = THelperWhat())
{
    TFault f = EchoFault(reason);
    f.Other = QString::fromLocal8Bit(path).toStdString();
    f.Helper = what;
    f.HelperFirst = first;
    return EEchoError(f);
}

THelperWhat What(THelperFault kind, int64_t a = 0, int64_t b = 0)
{
    THelperWhat w;
    w.Kind = kind;
    w.A = a;
    w.B = b;
    return w;
}

// A helper that does not serve: ends the test by ICMP at once.
EEchoError HelperFailed(const TEchoHelperLink &link, const THelperWhat &what)
{
    return HelperFault(ewHelper, link.Path, what);
}

// Lets go of a helper that failed (it is ended at once); its path, for the message.
QByteArray DropHelper(TIcmpEcho &icmp)
{
    const QByteArray path = icmp.Helper->Path;
    icmp.Helper->Broken = true;
    icmp.Helper.reset();
    return path;
}

// The helper's failures in a test: the start of the batch it first failed
// starts the time they are allowed, however it fails; past it, ICMP is
// given up with the first failure named, so that a helper that fails late,
// again and again, costs seconds, not sixteen batches.
void NoteHelperFault(TEchoClient &client, TIcmpEcho &icmp, const THelperWhat &what)
{
    if (!icmp.HelperFirstFault) {
        icmp.HelperFirstFault = what;
        icmp.HelperFaultSince = icmp.BatchStart ? icmp.BatchStart : client.Clock->NowMs();
        // The time it was late before that batch is spent already.
        const uint64_t late = icmp.BatchStart ? icmp.HelperLateAtBatch : icmp.HelperLateMs;
        icmp.HelperFaultBudgetMs = HelperFaultMs - std::min<uint64_t>(late, HelperFaultMs);
    }
}

EEchoError KeptFailing(const QByteArray &path, const TIcmpEcho &icmp);

uint64_t FaultDeadline(const TIcmpEcho &icmp)
{
    return !icmp.HelperFirstFault ? UINT64_MAX : icmp.HelperFaultSince + icmp.HelperFaultBudgetMs;
}

// How much later than the host the helper may yet be in this test, before
// it failed; once it failed, the failures' deadline bounds it instead.
uint64_t LateRoom(const TIcmpEcho &icmp)
{
    return !icmp.HelperFirstFault ? HelperFaultMs - std::min<uint64_t>(icmp.HelperLateMs, HelperFaultMs) : UINT64_MAX;
}

// A helper that keeps just inside each of its tolerances is as broken as
// one that fails: a test through it ends as soon after a silent host's as
// one through a helper that fails.
EEchoError KeptLate(const QByteArray &path) { return HelperFault(ewHelper, path, What(hfLate, HelperFaultMs)); }

// Where a wait for the helper ended before its own time: its failures' or
// its lateness's time ran out.
EEchoError OutOfTime(TIcmpEcho &icmp, const QByteArray &path)
{
    return !icmp.HelperFirstFault ? KeptLate(path) : KeptFailing(path, icmp);
}

EEchoError KeptFailing(const QByteArray &path, const TIcmpEcho &icmp)
{
    return HelperFault(ewHelper, path, What(hfKeptFailing, HelperFaultMs), icmp.HelperFirstFault);
}

// The helper went away: the next batch starts another, whose waits (for its
// hello, for each answer) end where the failures' time does.
[[noreturn]] void RaiseHelperLost(TEchoClient &client, TIcmpEcho &icmp, const THelperWhat &what)
{
    const QByteArray path = DropHelper(icmp);
    icmp.HelperEnded = true;
    NoteHelperFault(client, icmp, what);
    throw HelperFault(ewHelperLost, path, what);
}

// The first line the helper wrote on its standard error, if it wrote one
// before it ended (it is given a moment to).
QString HelperErrorLine(const TEchoHelperLink &link)
{
    QByteArray text;
    char buffer[512];
    for (int i = 0; i < 20 && !text.contains('\n'); ++i) {
        pollfd p{link.ErrorFd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0)
            continue;
        const ssize_t n = ::read(link.ErrorFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, n);
    }
    const qsizetype end = text.indexOf('\n');
    return QString::fromLocal8Bit(end < 0 ? text : text.left(end)).trimmed();
}

// When a message that had waited ageMs came, by the client's clock; never
// before since.
uint64_t ArrivedAt(TEchoClient &client, uint64_t since, uint64_t ageMs)
{
    const uint64_t now = client.Clock->NowMs();
    return now - std::min(ageMs, now > since ? now - since : 0);
}

enum TReceived { rxMessage, rxNothing, rxEnded };

// How long ago the message came, by the kernel's stamp on it (the system's
// clock, of which only the difference counts); 0 without a stamp.
uint64_t AgeOf(msghdr &msg)
{
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_TIMESTAMPNS)
            continue;
        timespec stamp, now;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
            return 0;
        const int64_t ns = (int64_t(now.tv_sec) - stamp.tv_sec) * 1000000000 + (now.tv_nsec - stamp.tv_nsec);
        return ns > 0 ? uint64_t(ns / 1000000) : 0;
    }
    return 0;
}

// A message from the helper, which must have exactly the size expected: a
// message of another size is refused whole, never cut or padded. ageMs:
// how long it had waited in the socket when it was read.
TReceived ReceiveExactly(const TEchoHelperLink &link, void *message, size_t size, uint64_t *ageMs = nullptr)
{
    uint8_t buffer[64];
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(timespec))];
    iovec iov{buffer, sizeof buffer};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t r = ::recvmsg(link.Fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
    if (ageMs)
        *ageMs = r >= 0 ? AgeOf(msg) : 0;
    if (r < 0)
        return errno == EINTR || errno == EAGAIN ? rxNothing : rxEnded;
    if (r == 0) {
        // An empty message, or the channel's end.
        pollfd p{link.Fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            return rxEnded;
    }
    if (size_t(r) != size)
        throw HelperFailed(link, What(hfMessageSize, r, int64_t(size)));
    std::memcpy(message, buffer, size);
    return rxMessage;
}

// Starts the helper with nothing of ours: its standard input is its end of
// the socket pair, its standard output /dev/null, its standard error a pipe
// whose one line we show when it fails to start; no other descriptor
// crosses the exec, and its environment is empty. Returns once it said
// hello (or the wait for it was given up: Cancelled).
std::shared_ptr<TEchoHelperLink> StartEchoHelper(TEchoClient &client, TIcmpEcho &icmp)
{
    auto link = std::make_shared<TEchoHelperLink>();
    link->Path = icmp.HelperPath.isEmpty() ? DefaultEchoHelperPath() : icmp.HelperPath.toLocal8Bit();
    auto cannotStart = [&](const char *call, int err) {
        THelperWhat what = What(hfCannotStart);
        what.Words = call;
        what.System = SystemReason(err).toStdString();
        return HelperFailed(*link, what);
    };
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        throw cannotStart("socketpair", errno);
    link->Fd = pair[0];
    // Each message carries the time it came, so that a helper is judged by
    // when it answered, not by when this process got to read it. Without
    // the stamp, the time it was read stands in.
    const int on = 1;
    ::setsockopt(link->Fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(pair[1]);
        throw cannotStart("pipe2", errno);
    }
    link->ErrorFd = errors[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    char name[] = "settingtool-echo";
    char *argv[] = {name, nullptr};
    char *envp[] = {nullptr};
    const int spawned = ::posix_spawn(&link->Pid, link->Path.constData(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    ::close(errors[1]);
    if (spawned != 0) {
        link->Pid = -1;
        throw cannotStart("posix_spawn", spawned);
    }
    short revents = 0;
    const uint64_t started = client.Clock->NowMs();
    const uint64_t helloBy = started + HelperHelloMs;
    const uint64_t deadline =
        std::min({helloBy, FaultDeadline(icmp), started + std::min<uint64_t>(LateRoom(icmp), HelperHelloMs)});
    const TWaitResult waited = WaitFor(client, link->Fd, deadline, revents);
    if (waited == wrCancelled)
        return link;
    link->Broken = true; // until it said hello
    if (waited == wrDeadline && deadline < helloBy)
        throw OutOfTime(icmp, link->Path);
    TEchoHelperHello hello{};
    uint64_t age = 0;
    const TReceived got = waited == wrReady ? ReceiveExactly(*link, &hello, sizeof hello, &age) : rxNothing;
    if (got != rxMessage || hello.Version != EchoHelperVersion) {
        const QString line = HelperErrorLine(*link);
        THelperWhat why = got == rxMessage ? What(hfVersion, hello.Version, EchoHelperVersion)
                          : got == rxEnded ? What(hfEndedEarly)
                                           : What(hfNotReady, HelperHelloMs);
        why.Words = line.toStdString();
        throw HelperFailed(*link, why);
    }
    link->Broken = false;
    // All the time to its hello is the helper's, none of it the host's.
    icmp.HelperLateMs += ArrivedAt(client, started, age) - started;
    link->SocketErrno[0] = hello.SocketErrno[0];
    link->SocketErrno[1] = hello.SocketErrno[1];
    return link;
}

THelperWhat Refusal(const TEchoHelperAnswer &a)
{
    switch (a.Refusal) {
    case erTimeoutTooShort: return What(hfRefusedTimeout, EchoHelperMinTimeoutMs);
    case erNotUnicast: return What(hfRefusedAddress);
    default: return What(hfRefusedRequest);
    }
}

void PingThroughHelper(TEchoClient &client, TIcmpEcho &icmp, const TIcmpFamily &f, const TEchoAddress &target)
{
    if (!icmp.Helper) {
        icmp.Helper = StartEchoHelper(client, icmp);
        if (client.Cancelled) {
            icmp.Helper.reset();
            client.ReplyStatus.ReplyStatusType = rsTimeOut;
            return;
        }
    }
    TEchoHelperLink &link = *icmp.Helper;
    const bool v6 = f.Family == AF_INET6;
    if (link.SocketErrno[v6] != 0)
        throw NoEchoSocket(link.SocketErrno[v6], link.Path);

    TEchoHelperRequest q{};
    q.Token = ++link.LastToken;
    q.V6 = v6;
    std::memcpy(q.Address, target.Bytes, f.AddressSize);
    q.ScopeId = target.ScopeId;
    q.TimeoutMs = uint32_t(std::clamp(client.ReceiveTimeout, 0, int(EchoHelperMaxTimeoutMs)));
    const uint64_t start = client.Clock->NowMs();
    // A helper that went away (it was ended) fails this batch only: the
    // next one starts another before its clock starts. One that is there
    // but does not serve ends the test by ICMP.
    const THelperWhat ended = What(hfEnded);
    auto failed = [&](const THelperWhat &what) {
        const EEchoError e = HelperFailed(link, what);
        DropHelper(icmp);
        return e;
    };
    if (::send(link.Fd, &q, sizeof q, MSG_NOSIGNAL) != ssize_t(sizeof q))
        RaiseHelperLost(client, icmp, ended);
    // The helper keeps the time-out; a second more tells a helper that
    // hangs. A helper that failed in this test waits no longer than its
    // failures are allowed.
    const uint64_t answerBy = start + q.TimeoutMs + HelperFarLateMs;
    const uint64_t deadline = std::min(
        {answerBy, FaultDeadline(icmp), start + q.TimeoutMs + std::min<uint64_t>(LateRoom(icmp), HelperFarLateMs)});
    for (;;) {
        short revents = 0;
        switch (WaitFor(client, link.Fd, deadline, revents)) {
        case wrCancelled:
            // Its answer comes later and is told apart by its token.
            client.ReplyStatus.ReplyStatusType = rsTimeOut;
            return;
        case wrDeadline:
            if (deadline < answerBy)
                throw OutOfTime(icmp, DropHelper(icmp));
            throw failed(What(hfNoAnswer, int64_t(deadline - start)));
        case wrReady: break;
        }
        TEchoHelperAnswer a{};
        TReceived got;
        uint64_t age = 0;
        try {
            got = ReceiveExactly(link, &a, sizeof a, &age);
        } catch (const EEchoError &) {
            DropHelper(icmp);
            throw;
        }
        if (got == rxEnded)
            RaiseHelperLost(client, icmp, ended);
        // An answer to an earlier request, given up, is not this one's.
        if (got == rxNothing || a.Token != q.Token)
            continue;
        if (a.Refusal != erNone)
            throw failed(Refusal(a));
        // A kind the protocol does not have is the helper's fault, never
        // "no reply" from the server.
        if (a.Answer > eaTimeExceeded)
            throw failed(What(hfUnknownAnswer, a.Answer));
        // A helper keeps the time-out it was given: one that tells of a
        // round trip far past it is broken. How long it took is told by
        // when its answer came, however late this process read it.
        const uint64_t took = ArrivedAt(client, start, age) - start;
        const uint64_t claimed = a.Answer != eaNone ? a.RoundTripMs : 0;
        if (took > q.TimeoutMs) {
            icmp.HelperLateMs += took - q.TimeoutMs;
            if (!icmp.HelperFirstFault && icmp.HelperLateMs >= uint64_t(HelperFaultMs))
                throw KeptLate(DropHelper(icmp));
        }
        if (std::max(took, claimed) >= uint64_t(q.TimeoutMs) + HelperFarLateMs)
            throw failed(What(hfLateAnswer, int64_t(std::max(took, claimed)), q.TimeoutMs));
        if (a.Errno != 0) {
            // The system's refusal to send, once, is the network's; a helper
            // that goes on with it past its time is given up (the next wait).
            THelperWhat refused = What(hfSendRefused);
            refused.System = SystemReason(a.Errno).toStdString();
            NoteHelperFault(client, icmp, refused);
            RaiseSendError(client, a.Errno);
        }
        // "No reply" before the time-out could have run out is not the
        // host's silence but the helper's word against the clock.
        if (a.Answer == eaNone && took + HelperClockSlackMs <= q.TimeoutMs)
            throw failed(What(hfEarlyNoReply, int64_t(took), q.TimeoutMs));
        // A reply past the time-out is that echo's time-out: never a round
        // trip, never a level.
        client.Answered(claimed > q.TimeoutMs ? rsTimeOut : StatusOf(TEchoAnswer(a.Answer)), start);
        return;
    }
}

} // namespace

void TIcmpEcho::BeforeBatch(TEchoClient &client)
{
    BatchStart = client.Clock->NowMs();
    HelperLateAtBatch = HelperLateMs;
    if (!HelperEnded || Helper)
        return;
    HelperEnded = false;
    Helper = StartEchoHelper(client, *this);
    if (client.Cancelled)
        Helper.reset();
}

void TIcmpEcho::Echo(TEchoClient &client, const TEchoAddress &target)
{
    const TIcmpFamily &f = IcmpFamily(target.V6);
    UsedRawSocket = false;
    if (SocketKind != skRaw) {
        const TSocket sock(OpenPingSocket(f));
        if (sock.Fd >= 0) {
            PingThroughPingSocket(client, *this, sock.Fd, f, target);
            return;
        }
        if (SocketKind == skDatagram)
            throw NoEchoSocket(errno, DefaultEchoHelperPath());
    }
    UsedRawSocket = true;
    PingThroughHelper(client, *this, f, target);
}
