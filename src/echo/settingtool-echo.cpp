// settingtool-echo: the one process of the tool that holds raw ICMP sockets.
// The package gives this small program, and only it, CAP_NET_RAW. It opens
// a raw socket per family with the capability raised, gives up every
// capability for good, and then answers echo requests from the program that
// started it (SettingTool or ndsnetset) until that program goes away. It
// loads no Qt, no plugin and nothing that the environment could name (it
// starts with an empty one), reads nothing but its requests, and tells only
// the kind of answer and the time.
#include "EchoHelperProtocol.h"
#include "IcmpPacket.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int Channel = 0; // the socket pair, as standard input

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

[[noreturn]] void Die(const char *what, int err)
{
    std::fprintf(stderr, "settingtool-echo: %s: %s\n", what, std::strerror(err));
    std::_Exit(1);
}

uint64_t NowMs()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Opens the raw sockets with CAP_NET_RAW raised where the file gave it, then
// drops every capability (the permitted and the bounding ones too) and
// forbids gaining any again; a failure there ends the helper before it
// serves anything.
void OpenSocketsAndDropPrivileges(int (&fds)[2], int32_t (&errors)[2])
{
    __user_cap_data_struct caps[2] = {};
    if (!GetCaps(caps))
        Die("capget", errno);
    const unsigned bit = CAP_NET_RAW;
    if (caps[bit / 32].permitted & (1u << (bit % 32))) {
        caps[bit / 32].effective |= 1u << (bit % 32);
        if (!SetCaps(caps))
            Die("raising CAP_NET_RAW", errno);
    }
    for (int v6 = 0; v6 < 2; ++v6) {
        const TIcmpFamily &f = IcmpFamily(v6);
        fds[v6] = ::socket(f.Family, SOCK_RAW | SOCK_CLOEXEC, f.Protocol);
        errors[v6] = fds[v6] < 0 ? errno : 0;
    }
    for (unsigned c = 0; c <= CAP_LAST_CAP; ++c)
        if (::prctl(PR_CAPBSET_DROP, c, 0, 0, 0) != 0 && errno != EINVAL && errno != EPERM)
            Die("dropping the bounding set", errno);
    __user_cap_data_struct none[2] = {};
    if (!SetCaps(none))
        Die("dropping the capabilities", errno);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        Die("prctl(PR_SET_NO_NEW_PRIVS)", errno);
    __user_cap_data_struct now[2] = {};
    if (!GetCaps(now))
        Die("capget", errno);
    for (const auto &d : now)
        if (d.effective || d.permitted || d.inheritable)
            Die("dropping the capabilities", EPERM);
}

// Waits for the answer to one request on the family's raw socket, while
// watching the channel: the program that asked may go away meanwhile.
TEchoHelperAnswer Echo(int fd, const TEchoHelperRequest &q, uint16_t identifier, uint16_t sequence)
{
    TEchoHelperAnswer a{};
    a.Token = q.Token;
    const TIcmpFamily &f = IcmpFamily(q.V6);
    const TEchoRequest request = MakeEchoRequest(f, identifier, sequence);
    sockaddr_storage to;
    const socklen_t toLen = TargetSocketAddress(f, q.Address, q.ScopeId, to);
    const uint64_t start = NowMs();
    ssize_t sent;
    do
        sent = ::sendto(fd, request.Bytes, sizeof request.Bytes, 0, reinterpret_cast<const sockaddr *>(&to), toLen);
    while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(sizeof request.Bytes)) {
        a.Errno = sent < 0 ? errno : EMSGSIZE;
        return a;
    }
    const uint64_t deadline = start + (q.TimeoutMs < EchoHelperMaxTimeoutMs ? q.TimeoutMs : EchoHelperMaxTimeoutMs);
    uint8_t buffer[4096];
    for (uint64_t now = start; now < deadline; now = NowMs()) {
        pollfd p[2] = {{fd, POLLIN, 0}, {Channel, POLLIN, 0}};
        const int ready = ::poll(p, 2, int(deadline - now));
        if (ready < 0 && errno != EINTR)
            Die("poll", errno);
        if (p[1].revents & (POLLHUP | POLLERR | POLLNVAL))
            std::_Exit(0);
        if (ready <= 0 || !(p[0].revents & POLLIN))
            continue;
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        const ssize_t r = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (r < 0)
            continue;
        size_t n = size_t(r);
        const uint8_t *icmp = q.V6 ? buffer : Ipv4Payload(buffer, n);
        if (!icmp)
            continue;
        const TEchoAnswer answer = ClassifyIcmp(f, request, q.Address, from, icmp, n);
        if (answer != eaNone) {
            a.Answer = answer;
            a.RoundTripMs = uint32_t(NowMs() - start);
            return a;
        }
    }
    a.Answer = eaNone;
    a.RoundTripMs = uint32_t(NowMs() - start);
    return a;
}

} // namespace

int main()
{
    int type = 0;
    socklen_t typeLen = sizeof type;
    if (::getsockopt(Channel, SOL_SOCKET, SO_TYPE, &type, &typeLen) != 0 || type != SOCK_SEQPACKET) {
        std::fputs("settingtool-echo: the ICMP echo helper of SettingTool and ndsnetset; they start it themselves\n", stderr);
        return 2;
    }
    // Nothing but the standard streams comes in.
    ::close_range(3, ~0u, 0);
    int fds[2];
    TEchoHelperHello hello{EchoHelperVersion, {}};
    OpenSocketsAndDropPrivileges(fds, hello.SocketErrno);
    if (::send(Channel, &hello, sizeof hello, MSG_NOSIGNAL) != ssize_t(sizeof hello))
        return 0;

    // Each helper has an identifier of its own, so that several running at
    // once (two users' tests) each take only their own replies.
    uint16_t identifier = 0;
    while (identifier == 0)
        if (::getrandom(&identifier, sizeof identifier, 0) != ssize_t(sizeof identifier))
            identifier = uint16_t(::getpid());
    uint16_t sequence = 0;
    for (;;) {
        TEchoHelperRequest q;
        const ssize_t r = ::recv(Channel, &q, sizeof q, 0);
        if (r == 0)
            return 0; // the program ended
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        TEchoHelperAnswer a{};
        if (r != ssize_t(sizeof q) || q.V6 > 1) {
            a.Token = r >= ssize_t(sizeof q.Token) ? q.Token : 0;
            a.Errno = EINVAL;
        } else if (fds[q.V6] < 0) {
            a.Token = q.Token;
            a.Errno = hello.SocketErrno[q.V6];
        } else {
            a = Echo(fds[q.V6], q, identifier, ++sequence);
        }
        if (::send(Channel, &a, sizeof a, MSG_NOSIGNAL) != ssize_t(sizeof a))
            return 0;
    }
}
