// A delay line between two network namespaces, for tests: a TUN device
// "dl0" in each, and every packet that one side sends reaches the other
// half the round-trip delay later. The kernel here has no netem.
//   delayline NETNS-A NETNS-B ROUND-TRIP-MS READY-FILE [PORT]
// It opens both devices (after entering each namespace), with PORT listens
// on it in NETNS-B (IPv4 and IPv6; each connection is taken and closed),
// touches READY-FILE, and carries packets until it is killed.
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

static int OpenTun(const char *netns)
{
    const int ns = open((std::string("/run/netns/") + netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
        return perror(netns), -1;
    close(ns);
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    ifreq r{};
    r.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strcpy(r.ifr_name, "dl0");
    if (fd < 0 || ioctl(fd, TUNSETIFF, &r) != 0)
        return perror("/dev/net/tun"), -1;
    return fd;
}

int main(int argc, char **argv)
{
    if (argc != 5 && argc != 6)
        return std::fprintf(stderr, "usage: delayline NETNS-A NETNS-B ROUND-TRIP-MS READY-FILE [PORT]\n"), 2;
    const int fd[2] = {OpenTun(argv[1]), OpenTun(argv[2])};
    if (fd[0] < 0 || fd[1] < 0)
        return 1;
    int listener = -1;
    if (argc == 6) {
        listener = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int off = 0, on = 1;
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(uint16_t(std::atoi(argv[5])));
        setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(listener, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0 || listen(listener, 64) != 0)
            return perror("listen"), 1;
    }
    const auto oneWay = std::chrono::microseconds(std::atol(argv[3]) * 500);
    std::fclose(std::fopen(argv[4], "w"));
    struct Packet {
        Clock::time_point Due;
        std::vector<char> Bytes;
    };
    std::deque<Packet> queue[2]; // queue[i]: on its way to side i
    for (;;) {
        int wait = -1;
        for (auto &q : queue)
            if (!q.empty()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(q.front().Due - Clock::now()).count();
                wait = wait < 0 ? int(std::max<long>(left, 0)) : std::min(wait, int(std::max<long>(left, 0)));
            }
        pollfd p[3] = {{fd[0], POLLIN, 0}, {fd[1], POLLIN, 0}, {listener, POLLIN, 0}};
        poll(p, 3, wait);
        for (int c; listener >= 0 && (c = accept(listener, nullptr, nullptr)) >= 0;)
            close(c);
        for (int i = 0; i < 2; ++i) {
            char buffer[65536];
            ssize_t n;
            while ((n = read(fd[i], buffer, sizeof buffer)) > 0)
                queue[1 - i].push_back({Clock::now() + oneWay, std::vector<char>(buffer, buffer + n)});
        }
        for (int i = 0; i < 2; ++i)
            while (!queue[i].empty() && queue[i].front().Due <= Clock::now()) {
                // A packet the device does not take is lost, as on a line.
                if (write(fd[i], queue[i].front().Bytes.data(), queue[i].front().Bytes.size()) < 0)
                    std::perror("delayline: write");
                queue[i].pop_front();
            }
    }
}
