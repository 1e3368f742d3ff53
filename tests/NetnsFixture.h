#pragma once
// A network namespace of the test's own, where nothing leaves the machine.
#include <QString>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

inline bool WriteProc(const char *path, const char *value)
{
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, value, strlen(value)) == ssize_t(strlen(value));
    ::close(fd);
    return ok;
}

// Runs body on a thread of its own inside a new network namespace with only
// loopback up, where echo requests get no answer (unless answerEchoes) and
// ping sockets are allowed.
// Threads that body starts are in that namespace too. Returns why not, or "".
inline QString InNamespace(const std::function<void()> &body, bool answerEchoes = false)
{
    QString failure;
    std::thread t([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            failure = QString("unshare(CLONE_NEWNET): ") + strerror(errno);
            return;
        }
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        ifreq ifr{};
        std::strcpy(ifr.ifr_name, "lo");
        const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
                        (ifr.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
        if (s >= 0)
            ::close(s);
        if (!up || !WriteProc("/proc/sys/net/ipv4/icmp_echo_ignore_all", answerEchoes ? "0" : "1") ||
            !WriteProc("/proc/sys/net/ipv4/ping_group_range", "0 2147483647")) {
            failure = "cannot set up loopback in the new namespace";
            return;
        }
        body();
    });
    t.join();
    return failure;
}
