// settingtool-echo: the one process of the tool that holds raw ICMP sockets.
// The package gives this small program, and only it, CAP_NET_RAW. It opens
// a raw socket per family with the capability raised, empties its
// capability sets for good, and then answers echo requests from the program
// that started it (SettingTool or ndsnetset) until that program goes away.
// It loads no Qt, no plugin and nothing that the environment could name (it
// starts with an empty one), reads nothing but its requests, and tells only
// the kind of answer and the time. Before its hello a seccomp filter
// (EchoSeccomp.cpp) leaves it the few system calls that serving needs.
#include "EchoHelper.h"
#include "EchoSeccomp.h"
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
bool Has(const __user_cap_data_struct (&data)[2], unsigned bit)
{
    return data[bit / 32].permitted & (1u << (bit % 32));
}

// One line on standard error, which the program that started the helper
// reads and shows when the helper fails to start.
[[noreturn]] void Die(const char *what, int err)
{
    std::fprintf(stderr, "settingtool-echo: %s: %s\n", what, std::strerror(err));
    std::_Exit(1);
}

// A raw socket hears every ICMP message of the host from the moment it is
// opened. The kernel keeps for it only what answers this helper's own
// requests (its identifier), in a queue no larger than a test needs, set
// at once after the socket opens; what came in that moment is read and
// dropped before the helper says hello, so that under a flood its first
// reply does not find a full queue. A socket that cannot be filtered ends
// the helper.
constexpr int ReceiveBufferBytes = 16384; // the kernel doubles it

void FilterSocket(int fd, bool v6, uint16_t identifier)
{
    sock_filter program[EchoFilterMaxLength];
    const sock_fprog filter{uint16_t(EchoReceiveFilter(v6, identifier, program)), program};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0)
        Die("attaching the socket filter", errno);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &ReceiveBufferBytes, sizeof ReceiveBufferBytes) != 0)
        Die("setting the receive buffer", errno);
    uint8_t packet[256];
    while (::recv(fd, packet, sizeof packet, MSG_DONTWAIT | MSG_TRUNC) >= 0 || errno == EINTR) {
    }
    if (errno != EAGAIN)
        Die("emptying the receive queue", errno);
}

// Opens the raw sockets with CAP_NET_RAW raised where the file gave it,
// each filtered and emptied as it opens, before anything else is done.
// Then the permitted, effective and inheritable sets are emptied and the
// ambient set cleared, and no_new_privs forbids gaining any again (the
// helper never runs another program anyway). The bounding set is emptied
// too where the helper may do so, that is where it holds CAP_SETPCAP (run by
// root); given only CAP_NET_RAW, as the package gives it, it cannot, and
// no_new_privs leaves that set nothing to give. A failure ends the helper
// before it serves anything.
void OpenSocketsAndDropPrivileges(uint16_t identifier, int (&fds)[2], int32_t (&errors)[2])
{
    __user_cap_data_struct caps[2] = {};
    if (!GetCaps(caps))
        Die("capget", errno);
    if (Has(caps, CAP_NET_RAW)) {
        caps[CAP_NET_RAW / 32].effective |= 1u << (CAP_NET_RAW % 32);
        if (!SetCaps(caps))
            Die("raising CAP_NET_RAW", errno);
    }
    for (int v6 = 0; v6 < 2; ++v6) {
        const TIcmpFamily &f = IcmpFamily(v6);
        fds[v6] = ::socket(f.Family, SOCK_RAW | SOCK_CLOEXEC, f.Protocol);
        errors[v6] = fds[v6] < 0 ? errno : 0;
        if (fds[v6] >= 0)
            FilterSocket(fds[v6], v6, identifier);
    }
    if (Has(caps, CAP_SETPCAP))
        for (unsigned c = 0; c <= CAP_LAST_CAP; ++c)
            if (::prctl(PR_CAPBSET_DROP, c, 0, 0, 0) != 0 && errno != EINVAL)
                Die("emptying the bounding set", errno);
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        Die("clearing the ambient set", errno);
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

uint64_t MonotonicMs()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

class TSystem : public IEchoHelperSystem {
public:
    explicit TSystem(const int (&fds)[2]) : Fds{fds[0], fds[1]} {}

    ssize_t Receive(void *buffer, size_t size) override { return ::recv(Channel, buffer, size, MSG_TRUNC); }
    bool HungUp() override
    {
        pollfd p{Channel, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) != 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
    }
    bool Send(const TEchoHelperAnswer &a) override
    {
        return ::send(Channel, &a, sizeof a, MSG_NOSIGNAL) == ssize_t(sizeof a);
    }
    ssize_t SendTo(bool v6, const void *packet, size_t n, const sockaddr_storage &to, socklen_t length) override
    {
        return ::sendto(Fds[v6], packet, n, 0, reinterpret_cast<const sockaddr *>(&to), length);
    }
    ssize_t ReceiveFrom(bool v6, void *buffer, size_t n, sockaddr_storage &from) override
    {
        socklen_t length = sizeof from;
        return ::recvfrom(Fds[v6], buffer, n, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &length);
    }
    TWait Wait(bool v6, bool watch, int ms) override
    {
        // The channel with no events asked: poll still tells its hang-up
        // and errors, but not the requests that queue up meanwhile.
        pollfd p[2] = {{Channel, 0, 0}, {watch ? Fds[v6] : -1, POLLIN, 0}};
        const int ready = ::poll(p, 2, ms);
        if (ready < 0 && errno != EINTR)
            Die("poll", errno);
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            return wHungUp;
        return ready > 0 && (p[1].revents & POLLIN) ? wReady : wTimeOut;
    }
    uint64_t NowMs() override { return MonotonicMs(); }

private:
    int Fds[2];
};

} // namespace

int main()
{
    int type = 0;
    socklen_t typeLen = sizeof type;
    if (::getsockopt(Channel, SOL_SOCKET, SO_TYPE, &type, &typeLen) != 0 || type != SOCK_SEQPACKET) {
        std::fputs("settingtool-echo: the ICMP echo helper of SettingTool and ndsnetset; they start it themselves\n",
                   stderr);
        return 2;
    }
    // The programs pass nothing but the channel and standard output and
    // error; this holds also where another program started the helper.
    ::close_range(3, ~0u, 0);
    // Each helper has an identifier of its own, so that several running at
    // once (two users' tests) each take only their own replies.
    uint16_t identifier = 0;
    while (identifier == 0)
        if (::getrandom(&identifier, sizeof identifier, 0) != ssize_t(sizeof identifier))
            identifier = uint16_t(::getpid());
    int fds[2];
    TEchoHelperHello hello{EchoHelperVersion, {}};
    OpenSocketsAndDropPrivileges(identifier, fds, hello.SocketErrno);
    // From here on it only serves: what it may still ask of the kernel is
    // a handful of calls, and any other ends it.
    if (!RestrictSystemCalls())
        Die("installing the system call filter", errno);
    if (::send(Channel, &hello, sizeof hello, MSG_NOSIGNAL) != ssize_t(sizeof hello))
        return 0;

    TSystem system(fds);
    return ServeEchoRequests(system, hello.SocketErrno, identifier);
}
