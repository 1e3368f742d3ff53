// ICMP echo on Linux: an unprivileged ping socket where the system allows
// it, a raw socket otherwise. Replies are matched by source, identifier,
// sequence and payload; unreachable and time-exceeded messages by the
// request they quote.
#include "IcmpEcho.h"
#include "AppError.h"
#include "_SplitML.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/capability.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "EchoAddress.h"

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

QString Reason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Raw sockets opened at the start, while the program held CAP_NET_RAW.
int PreparedRaw[2] = {-1, -1}; // IPv4, IPv6

struct TSocket {
    int Fd = -1;
    bool Owned = true;
    ~TSocket()
    {
        if (Fd >= 0 && Owned)
            ::close(Fd);
    }
};

// The capability sets of this process, through the system call itself: no
// library is loaded for it.
bool GetCaps(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}
bool SetCaps(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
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
        error = gai == EAI_SYSTEM ? Reason(err) : QString::fromLocal8Bit(::gai_strerror(gai ? gai : EAI_NONAME));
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

void PrepareEchoSockets()
{
    __user_cap_data_struct caps[2] = {};
    const bool known = GetCaps(caps);
    const unsigned bit = CAP_NET_RAW;
    const bool mayRaw = known && (caps[bit / 32].permitted & (1u << (bit % 32)));
    const int families[2] = {AF_INET, AF_INET6};
    const int protocols[2] = {IPPROTO_ICMP, IPPROTO_ICMPV6};
    for (int i = 0; i < 2; ++i) {
        // Where ping sockets are allowed, no privilege is needed at all.
        const int probe = ::socket(families[i], SOCK_DGRAM | SOCK_CLOEXEC, protocols[i]);
        if (probe >= 0) {
            ::close(probe);
            continue;
        }
        if (!mayRaw)
            continue;
        caps[bit / 32].effective |= 1u << (bit % 32);
        SetCaps(caps);
        PreparedRaw[i] = ::socket(families[i], SOCK_RAW | SOCK_CLOEXEC, protocols[i]);
    }
    // Root keeps what root has; a program that got its right from the file
    // gives up every capability, the permitted ones too, for good.
    if (known && ::getuid() != 0 && ::geteuid() != 0) {
        __user_cap_data_struct none[2] = {};
        SetCaps(none);
        ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    }
}

void TIcmpEcho::PingAddress(const TEchoAddress &target)
{
    const bool v6 = target.V6;
    const int family = v6 ? AF_INET6 : AF_INET;
    const int protocol = v6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
    const uint8_t echoType = v6 ? int(ICMP6_ECHO_REQUEST) : int(ICMP_ECHO);
    const uint8_t replyType = v6 ? int(ICMP6_ECHO_REPLY) : int(ICMP_ECHOREPLY);
    const uint8_t unreachType = v6 ? int(ICMP6_DST_UNREACH) : int(ICMP_DEST_UNREACH);
    const uint8_t exceededType = v6 ? int(ICMP6_TIME_EXCEEDED) : int(ICMP_TIME_EXCEEDED);

    sockaddr_storage to{};
    socklen_t toLen;
    if (v6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&to);
        in6->sin6_family = AF_INET6;
        std::memcpy(&in6->sin6_addr, target.Bytes, 16);
        in6->sin6_scope_id = target.ScopeId;
        toLen = sizeof *in6;
    } else {
        auto *in = reinterpret_cast<sockaddr_in *>(&to);
        in->sin_family = AF_INET;
        std::memcpy(&in->sin_addr, target.Bytes, 4);
        toLen = sizeof *in;
    }

    TSocket sock;
    int err = 0;
    UsedRawSocket = false;
    if (SocketKind != skRaw) {
        sock.Fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
        err = errno;
    }
    if (sock.Fd < 0 && SocketKind != skDatagram) {
        if (PreparedRaw[v6] >= 0) {
            sock.Fd = PreparedRaw[v6];
            sock.Owned = false;
        } else {
            sock.Fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
            err = errno;
        }
        UsedRawSocket = sock.Fd >= 0;
    }
    if (sock.Fd < 0) {
        throw EEchoSocketError(
            GetMLStr(QStringLiteral(
                "Cannot open an ICMP socket: %1. Allow ping sockets for your group (sysctl net.ipv4.ping_group_range), "
                "or install the package (or give the program the right: setcap cap_net_raw+p).|"
                "ICMPソケットを開けません: %1。グループにpingソケットを許可する（sysctl net.ipv4.ping_group_range）か、"
                "パッケージをインストールしてください（またはプログラムに権限を与えてください: setcap cap_net_raw+p）。"))
                .arg(Reason(err)));
    }
    if (!UsedRawSocket) {
        // Unreachable and time-exceeded messages for a ping socket arrive on its error queue.
        const int on = 1;
        if (v6)
            ::setsockopt(sock.Fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
        else
            ::setsockopt(sock.Fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }

    const uint16_t seq = ++Sequence;
    uint8_t request[RequestSize] = {};
    request[0] = echoType;
    request[4] = uint8_t(Identifier >> 8);
    request[5] = uint8_t(Identifier);
    request[6] = uint8_t(seq >> 8);
    request[7] = uint8_t(seq);
    for (size_t i = 0; i < PayloadSize; ++i)
        request[8 + i] = uint8_t(0x20 + i);
    if (!v6) { // the kernel sums ICMPv6 itself
        const uint16_t sum = Checksum(request, sizeof request);
        request[2] = uint8_t(sum >> 8);
        request[3] = uint8_t(sum);
    }

    const uint64_t start = Clock->NowMs();
    ssize_t sent;
    do
        sent = ::sendto(sock.Fd, request, sizeof request, 0, reinterpret_cast<const sockaddr *>(&to), toLen);
    while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(sizeof request))
        throw EAppError(QStringLiteral("Cannot send an echo request to \"%1\": %2.").arg(Host, Reason(sent < 0 ? errno : EMSGSIZE)));

    // On a ping socket the kernel puts its own identifier in the request and
    // hands us only the replies that carry it.
    uint16_t id = Identifier;
    if (!UsedRawSocket) {
        sockaddr_storage local{};
        socklen_t len = sizeof local;
        if (::getsockname(sock.Fd, reinterpret_cast<sockaddr *>(&local), &len) == 0)
            id = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&local)->sin6_port : reinterpret_cast<sockaddr_in *>(&local)->sin_port);
    }
    auto fromTarget = [&](const sockaddr_storage &from) {
        if (v6)
            return from.ss_family == AF_INET6 &&
                   std::memcmp(&reinterpret_cast<const sockaddr_in6 *>(&from)->sin6_addr, target.Bytes, 16) == 0;
        return from.ss_family == AF_INET && std::memcmp(&reinterpret_cast<const sockaddr_in *>(&from)->sin_addr, target.Bytes, 4) == 0;
    };

    // Does an ICMP message (header on) answer our request?
    auto isOurEchoReply = [&](const uint8_t *icmp, size_t n) {
        return n == sizeof request && icmp[0] == replyType && icmp[1] == 0 && Get16(icmp + 4) == id &&
               Get16(icmp + 6) == seq && std::memcmp(icmp + 8, request + 8, PayloadSize) == 0 &&
               (!UsedRawSocket || v6 || Checksum(icmp, n) == 0);
    };
    // Does an error message quote our request (IP header, then its first 8 bytes)?
    auto quotesOurRequest = [&](const uint8_t *icmp, size_t n) {
        const uint8_t *ip = icmp + 8;
        size_t header;
        if (v6) {
            header = 40;
            if (n < 8 + header + 8 || (ip[0] >> 4) != 6 || ip[6] != IPPROTO_ICMPV6 || std::memcmp(ip + 24, target.Bytes, 16) != 0)
                return false;
        } else {
            if (n < 8 + 20 + 8 || Checksum(icmp, n) != 0)
                return false;
            header = size_t(ip[0] & 0x0F) * 4;
            if ((ip[0] >> 4) != 4 || header < 20 || n < 8 + header + 8 || ip[9] != IPPROTO_ICMP ||
                std::memcmp(ip + 16, target.Bytes, 4) != 0)
                return false;
        }
        const uint8_t *quoted = ip + header;
        return quoted[0] == echoType && Get16(quoted + 4) == id && Get16(quoted + 6) == seq;
    };
    auto answered = [&](TReplyStatusType kind) {
        ReplyStatus.ReplyStatusType = kind;
        ReplyStatus.MsRoundTripTime = uint32_t(Clock->NowMs() - start);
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
            if (!(c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) &&
                !(c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR))
                continue;
            sock_extended_err ee;
            std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
            if (ee.ee_origin != (v6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP))
                continue;
            if (ee.ee_type == unreachType || ee.ee_type == exceededType) {
                answered(ee.ee_type == unreachType ? rsErrorUnreachable : rsErrorTTLExceeded);
                return true;
            }
        }
        return false;
    };

    const uint64_t deadline = start + uint64_t(ReceiveTimeout > 0 ? ReceiveTimeout : 0);
    uint8_t buffer[4096];
    for (;;) {
        int slice = 0;
        if (!NextWait(deadline, slice)) {
            answered(rsTimeOut);
            return;
        }
        pollfd p{sock.Fd, POLLIN, 0};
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

        sockaddr_storage from{};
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
        if (UsedRawSocket && !v6) {
            // A raw IPv4 socket sees every ICMP message of the host, with its IP header.
            if (n < 20 || (buffer[0] >> 4) != 4)
                continue;
            const size_t ihl = size_t(buffer[0] & 0x0F) * 4;
            const size_t total = Get16(buffer + 2);
            if (ihl < 20 || n < ihl + 8 || buffer[9] != IPPROTO_ICMP || total != n)
                continue;
            icmp = buffer + ihl;
            n -= ihl;
        }
        if (n < 8)
            continue;
        if (icmp[0] == replyType) {
            if (fromTarget(from) && isOurEchoReply(icmp, n)) {
                answered(rsEcho);
                return;
            }
        } else if (UsedRawSocket && (icmp[0] == unreachType || icmp[0] == exceededType) && quotesOurRequest(icmp, n)) {
            answered(icmp[0] == unreachType ? rsErrorUnreachable : rsErrorTTLExceeded);
            return;
        }
    }
}
