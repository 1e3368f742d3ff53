// Stand-ins for the echo helper that fail in one way each, for the echo
// client's tests. The way is the program's file name (the client gives
// every helper the same argv[0]):
//   echo-nohello     never says hello
//   echo-hang        says hello, then never answers
//   echo-late        answers each request 2500 ms late
//   echo-wrongtoken  answers each request with a token of no request
//   echo-stale       answers each request first with the token of the one
//                    before (unreachable), then with its own (echo reply)
//   echo-slow        says hello after 1500 ms, then answers at once
//   echo-long        answers each request with one byte too many
//   echo-die         says hello, then ends 1900 ms into each request
//   echo-slowdie     says hello after 2900 ms, then ends 1900 ms into each
//   echo-quit        says hello, then ends as each request comes
//   echo-unreach     answers each request 900 ms in that it could not be
//                    sent (ENETUNREACH)
//   echo-tardy       answers each request with an echo reply 1150 ms late
//                    that took 999 ms
//   echo-claims      answers each request at once with an echo reply that
//                    took 2000 ms
//   echo-overclaims  the same, of 1001 ms
//   echo-ontime      the same, of 1000 ms
//   echo-oddkind     answers each request at once with an answer of no
//                    kind the protocol has
//   echo-dawdle      says hello after 2990 ms, then answers each request
//                    "no reply" 1990 ms in: just inside each tolerance
//   echo-noreply     answers each request "no reply" at once
//   echo-report      writes the descriptors it holds and the size of its
//                    environment on standard error, and ends
#include "EchoHelperProtocol.h"
#include "IcmpPacket.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

extern char **environ;

int main()
{
    char self[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    const std::string mode = std::strrchr(self, '/') + 1;
    if (mode == "echo-report") {
        std::string fds;
        if (DIR *d = ::opendir("/proc/self/fd")) {
            const int own = ::dirfd(d);
            while (const dirent *e = ::readdir(d)) {
                if (e->d_name[0] == '.' || std::atoi(e->d_name) == own)
                    continue;
                char target[256] = {};
                const std::string link = std::string("/proc/self/fd/") + e->d_name;
                if (::readlink(link.c_str(), target, sizeof target - 1) < 0)
                    std::strcpy(target, "?");
                fds +=
                    std::string(" ") + e->d_name + "=" + std::string(target).substr(0, std::string(target).find(':'));
            }
            ::closedir(d);
        }
        int env = 0;
        for (char **e = environ; *e; ++e)
            ++env;
        std::fprintf(stderr, "fds%s env %d\n", fds.c_str(), env);
        return 1;
    }
    if (mode == "echo-nohello") {
        ::pause();
        return 0;
    }
    if (mode == "echo-slow")
        ::usleep(1500 * 1000);
    if (mode == "echo-slowdie")
        ::usleep(2900 * 1000);
    if (mode == "echo-dawdle")
        ::usleep(2990 * 1000);
    const TEchoHelperHello hello{EchoHelperVersion, {0, 0}};
    ::send(0, &hello, sizeof hello, MSG_NOSIGNAL);
    TEchoHelperRequest q;
    while (::recv(0, &q, sizeof q, 0) > 0) {
        if (mode == "echo-hang")
            continue;
        if (mode == "echo-late")
            ::usleep(2500 * 1000);
        if (mode == "echo-quit")
            return 0;
        if (mode == "echo-die" || mode == "echo-slowdie")
            ::usleep(1900 * 1000);
        if (mode == "echo-tardy")
            ::usleep(1150 * 1000);
        if (mode == "echo-unreach")
            ::usleep(900 * 1000);
        if (mode == "echo-dawdle")
            ::usleep(1990 * 1000);
        if (mode == "echo-die" || mode == "echo-slowdie")
            return 0;
        TEchoHelperAnswer a{};
        a.Token = mode == "echo-wrongtoken" ? q.Token + 1000 : q.Token;
        a.Answer = eaEcho;
        if (mode == "echo-claims")
            a.RoundTripMs = 2000;
        if (mode == "echo-overclaims")
            a.RoundTripMs = 1001;
        if (mode == "echo-ontime")
            a.RoundTripMs = 1000;
        if (mode == "echo-tardy")
            a.RoundTripMs = 999;
        if (mode == "echo-oddkind")
            a.Answer = 77;
        if (mode == "echo-dawdle" || mode == "echo-noreply") {
            a.Answer = eaNone;
            a.RoundTripMs = q.TimeoutMs;
        }
        if (mode == "echo-unreach") {
            a.Answer = eaNone;
            a.Errno = ENETUNREACH;
        }
        if (mode == "echo-long") {
            char longer[sizeof a + 1] = {};
            std::memcpy(longer, &a, sizeof a);
            ::send(0, longer, sizeof longer, MSG_NOSIGNAL);
            continue;
        }
        if (mode == "echo-stale") {
            TEchoHelperAnswer stale = a;
            stale.Token = q.Token - 1;
            stale.Answer = eaUnreachable;
            ::send(0, &stale, sizeof stale, MSG_NOSIGNAL);
        }
        if (::send(0, &a, sizeof a, MSG_NOSIGNAL) != ssize_t(sizeof a))
            return 0;
    }
    return 0;
}
