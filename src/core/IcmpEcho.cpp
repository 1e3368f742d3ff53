#include "IcmpEcho.h"
#include "AppError.h"

#include <QRandomGenerator>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

uint64_t TMonotonicClock::NowMs()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {

constexpr size_t PayloadSize = 56;
constexpr size_t RequestSize = 8 + PayloadSize;

uint16_t Checksum(const uint8_t *p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (n & 1)
        sum += uint32_t(p[n - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

uint16_t Get16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

struct TSocket {
    int Fd = -1;
    ~TSocket()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

QString Reason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

} // namespace

TIcmpEcho::TIcmpEcho() : Identifier(uint16_t(QRandomGenerator::global()->bounded(1, 65536))) {}

// A look-up: the address, or why there is none. Runs on a thread of its own
// when the caller waits with KeepWaiting, so it touches nothing shared.
struct TLookUp {
    sockaddr_in Address{};
    int Gai = 0;
    int Errno = 0;
};

static TLookUp LookUp(const QByteArray &host)
{
    TLookUp r;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM; // one entry per address
    addrinfo *found = nullptr;
    r.Gai = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    r.Errno = errno;
    if (r.Gai == 0 && !found)
        r.Gai = EAI_NONAME;
    if (r.Gai == 0) {
        std::memcpy(&r.Address, found->ai_addr, sizeof r.Address);
        ::freeaddrinfo(found);
    }
    // 0.0.0.0 stands for this host, as the kernel reads it: the reply comes
    // from loopback.
    if (r.Gai == 0 && r.Address.sin_addr.s_addr == htonl(INADDR_ANY))
        r.Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return r;
}

void TIcmpEcho::Resolve()
{
    ResolvedHost = Host;
    Resolved = false;
    ResolveError.clear();
    Cancelled = false;
    const QByteArray host = Host.toLocal8Bit();
    TLookUp r;
    if (!KeepWaiting) {
        r = LookUp(host);
    } else {
        // The resolver may take long or never answer; the caller is told
        // now and then and may give up. An abandoned look-up ends on its own.
        struct TJob {
            std::mutex Lock;
            std::condition_variable Done;
            bool Finished = false;
            TLookUp Result;
        };
        auto job = std::make_shared<TJob>();
        std::thread([job, host] {
            const TLookUp found = LookUp(host);
            std::lock_guard<std::mutex> g(job->Lock);
            job->Result = found;
            job->Finished = true;
            job->Done.notify_all();
        }).detach();
        for (;;) {
            {
                std::unique_lock<std::mutex> g(job->Lock);
                if (job->Done.wait_for(g, std::chrono::milliseconds(20), [&] { return job->Finished; })) {
                    r = job->Result;
                    break;
                }
            }
            if (!KeepWaiting()) {
                Cancelled = true;
                ResolveError = QStringLiteral("Cannot resolve host \"%1\": the look-up was given up.").arg(Host);
                Resolved = true;
                return;
            }
        }
    }
    Resolved = true;
    if (r.Gai != 0)
        ResolveError = QStringLiteral("Cannot resolve host \"%1\": %2.")
                           .arg(Host, r.Gai == EAI_SYSTEM ? Reason(r.Errno) : QString::fromLocal8Bit(::gai_strerror(r.Gai)));
    else
        Target = r.Address;
}

void TIcmpEcho::Ping()
{
    ReplyStatus = TReplyStatus();
    if (!Resolved || ResolvedHost != Host)
        Resolve();
    if (!ResolveError.isEmpty())
        throw EAppError(ResolveError);
    const sockaddr_in target = Target;

    TSocket sock;
    int err = 0;
    UsedRawSocket = false;
    if (SocketKind != skRaw) {
        sock.Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        err = errno;
    }
    if (sock.Fd < 0 && SocketKind != skDatagram) {
        sock.Fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        err = errno;
        UsedRawSocket = sock.Fd >= 0;
    }
    if (sock.Fd < 0)
        throw EAppError(QStringLiteral("Cannot open an ICMP socket to ping \"%1\": %2. Allow ping sockets for your group "
                                       "(net.ipv4.ping_group_range) or give the program CAP_NET_RAW.")
                            .arg(Host, Reason(err)));
    if (!UsedRawSocket) {
        // Unreachable and time-exceeded messages for a ping socket arrive on its error queue.
        const int on = 1;
        ::setsockopt(sock.Fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }

    const uint16_t seq = ++Sequence;
    uint8_t request[RequestSize] = {};
    request[0] = ICMP_ECHO;
    request[4] = uint8_t(Identifier >> 8);
    request[5] = uint8_t(Identifier);
    request[6] = uint8_t(seq >> 8);
    request[7] = uint8_t(seq);
    for (size_t i = 0; i < PayloadSize; ++i)
        request[8 + i] = uint8_t(0x20 + i);
    const uint16_t sum = Checksum(request, sizeof request);
    request[2] = uint8_t(sum >> 8);
    request[3] = uint8_t(sum);

    TMonotonicClock clock;
    const uint64_t start = clock.NowMs();
    ssize_t sent;
    do
        sent = ::sendto(sock.Fd, request, sizeof request, 0, reinterpret_cast<const sockaddr *>(&target), sizeof target);
    while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(sizeof request))
        throw EAppError(QStringLiteral("Cannot send an echo request to \"%1\": %2.").arg(Host, Reason(sent < 0 ? errno : EMSGSIZE)));

    // On a ping socket the kernel puts its own identifier in the request and
    // hands us only the replies that carry it.
    uint16_t id = Identifier;
    if (!UsedRawSocket) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::getsockname(sock.Fd, reinterpret_cast<sockaddr *>(&local), &len) == 0)
            id = ntohs(local.sin_port);
    }

    // Does an ICMP message (header on) answer our request?
    auto isOurEchoReply = [&](const uint8_t *icmp, size_t n) {
        return n == sizeof request && icmp[0] == ICMP_ECHOREPLY && icmp[1] == 0 && Get16(icmp + 4) == id &&
               Get16(icmp + 6) == seq && std::memcmp(icmp + 8, request + 8, PayloadSize) == 0 &&
               (!UsedRawSocket || Checksum(icmp, n) == 0);
    };
    // Does an error message quote our request (IP header, then its first 8 bytes)?
    auto quotesOurRequest = [&](const uint8_t *icmp, size_t n) {
        if (n < 8 + 20 + 8 || Checksum(icmp, n) != 0)
            return false;
        const uint8_t *ip = icmp + 8;
        const size_t ihl = size_t(ip[0] & 0x0F) * 4;
        if ((ip[0] >> 4) != 4 || ihl < 20 || n < 8 + ihl + 8 || ip[9] != IPPROTO_ICMP ||
            std::memcmp(ip + 16, &target.sin_addr, 4) != 0)
            return false;
        const uint8_t *quoted = ip + ihl;
        return quoted[0] == ICMP_ECHO && Get16(quoted + 4) == id && Get16(quoted + 6) == seq;
    };

    // A ping socket's unreachable and time-exceeded messages wait on its error
    // queue. True when one of them answers our request.
    auto readErrorQueue = [&]() {
        uint8_t control[512];
        uint8_t quoted[RequestSize + 64];
        msghdr msg{};
        iovec iov{quoted, sizeof quoted};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t r = ::recvmsg(sock.Fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (r < 8 || Get16(quoted + 6) != seq) // the queued packet is our own request as sent
            return false;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR)
                continue;
            sock_extended_err ee;
            std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
            if (ee.ee_origin != SO_EE_ORIGIN_ICMP)
                continue;
            if (ee.ee_type == ICMP_DEST_UNREACH || ee.ee_type == ICMP_TIME_EXCEEDED) {
                ReplyStatus.ReplyStatusType = ee.ee_type == ICMP_DEST_UNREACH ? rsErrorUnreachable : rsErrorTTLExceeded;
                ReplyStatus.MsRoundTripTime = uint32_t(clock.NowMs() - start);
                return true;
            }
        }
        return false;
    };

    const uint64_t deadline = start + uint64_t(ReceiveTimeout > 0 ? ReceiveTimeout : 0);
    uint8_t buffer[4096];
    for (;;) {
        const uint64_t now = clock.NowMs();
        if (now >= deadline) {
            ReplyStatus.ReplyStatusType = rsTimeOut;
            ReplyStatus.MsRoundTripTime = uint32_t(now - start);
            return;
        }
        pollfd p{sock.Fd, POLLIN, 0};
        const int slice = KeepWaiting ? int(std::min<uint64_t>(deadline - now, 50)) : int(deadline - now);
        const int ready = ::poll(&p, 1, slice);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw EAppError(QStringLiteral("Cannot receive the echo reply from \"%1\": %2.").arg(Host, Reason(errno)));
        }
        if (ready == 0) {
            if (KeepWaiting && !KeepWaiting()) {
                Cancelled = true;
                ReplyStatus.ReplyStatusType = rsTimeOut;
                return;
            }
            continue;
        }

        if (!UsedRawSocket && (p.revents & POLLERR)) {
            if (readErrorQueue())
                return;
            continue;
        }
        if (!(p.revents & POLLIN))
            continue;

        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t r = ::recvfrom(sock.Fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            // On a ping socket an ICMP error that arrived meanwhile surfaces
            // here once (EHOSTUNREACH and the like); the queue says what it was.
            if (!UsedRawSocket && errno != EBADF && errno != EFAULT && errno != EINVAL && errno != ENOTSOCK && errno != ENOMEM) {
                if (readErrorQueue())
                    return;
                continue;
            }
            throw EAppError(QStringLiteral("Cannot receive the echo reply from \"%1\": %2.").arg(Host, Reason(errno)));
        }
        const uint8_t *icmp = buffer;
        size_t n = size_t(r);
        if (UsedRawSocket) {
            // A raw socket sees every ICMP message of the host, with its IP header.
            if (n < 20 || (buffer[0] >> 4) != 4)
                continue;
            const size_t ihl = size_t(buffer[0] & 0x0F) * 4;
            const size_t total = Get16(buffer + 2);
            if (ihl < 20 || n < ihl + 8 || buffer[9] != IPPROTO_ICMP || total != n)
                continue;
            icmp = buffer + ihl;
            n -= ihl;
        }
        if (icmp[0] == ICMP_ECHOREPLY) {
            if (from.sin_addr.s_addr == target.sin_addr.s_addr && isOurEchoReply(icmp, n)) {
                ReplyStatus.ReplyStatusType = rsEcho;
                ReplyStatus.MsRoundTripTime = uint32_t(clock.NowMs() - start);
                return;
            }
        } else if (UsedRawSocket && (icmp[0] == ICMP_DEST_UNREACH || icmp[0] == ICMP_TIME_EXCEEDED) && quotesOurRequest(icmp, n)) {
            ReplyStatus.ReplyStatusType = icmp[0] == ICMP_DEST_UNREACH ? rsErrorUnreachable : rsErrorTTLExceeded;
            ReplyStatus.MsRoundTripTime = uint32_t(clock.NowMs() - start);
            return;
        }
    }
}
