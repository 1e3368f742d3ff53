// The TCP handshake on Linux: a non-blocking connect, awaited by poll in
// the client's clocked wait.
#include "TcpEcho.h"

#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SocketAddress.h"

namespace {
// Closes the descriptor on each way out of Echo, the throwing ones included.
struct TStreamSocket {
    int Fd;
    ~TStreamSocket()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};
} // namespace

void TTcpEcho::Echo(TEchoClient &client, const TEchoAddress &target)
{
    sockaddr_storage to;
    // The cast would turn 65537 into 1; RunAutoDetect tries TCP only for ports 1 to 65535.
    const socklen_t toLength =
        socklen_t(SocketAddressOf(target.V6, target.Bytes, target.ScopeId, uint16_t(client.Port), to));
    const uint64_t start = client.Clock->NowMs();
    const TStreamSocket s{::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (s.Fd < 0)
        RaiseTcpSocketError(client, errno);
    int err = ::connect(s.Fd, reinterpret_cast<const sockaddr *>(&to), toLength) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
        // A zero or negative time-out puts the deadline at start itself.
        const uint64_t deadline = start + uint64_t(client.ReceiveTimeout > 0 ? client.ReceiveTimeout : 0);
        const TWaitResult waited = client.WaitUntil(deadline, [&](int slice) {
            pollfd p{s.Fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, slice);
            // An interrupted poll is reported as not ready yet, not as a failure.
            if (n < 0 && errno != EINTR)
                RaiseTcpSocketError(client, errno, true);
            // A failed connect wakes poll too (POLLERR), so true means finished, not connected;
            // SO_ERROR tells which.
            return n > 0;
        });
        // A connect given up is abandoned with its socket.
        if (!HandshakeWaited(client, waited))
            return;
        // SO_ERROR replaces the EINPROGRESS in err: 0 for a completed handshake, ECONNREFUSED for
        // a refusal.
        socklen_t length = sizeof err;
        if (::getsockopt(s.Fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
            err = errno;
    }
    HandshakeDone(client, err, err == ECONNREFUSED, start);
}
