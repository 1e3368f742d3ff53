// The TCP handshake on Linux: a non-blocking connect, awaited by poll in
// the same slices as an echo reply, so that a window takes its events.
#include "IcmpEcho.h"
#include "AppError.h"
#include "Platform.h"

#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "EchoAddress.h"

namespace {
// Owns the descriptor, so each way out of ConnectAddress, by return or by exception, closes it. A
// negative Fd, left by a failed socket call, is skipped.
struct TStreamSocket {
    int Fd;
    ~TStreamSocket()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};
} // namespace

void TIcmpEcho::ConnectAddress(const TEchoAddress &target)
{
    sockaddr_storage to;
    const socklen_t toLength = socklen_t(SocketAddressOf(target, uint16_t(Port), to));
    UsedRawSocket = false;
    const uint64_t start = Clock->NowMs();
    const TStreamSocket s{::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (s.Fd < 0)
        throw EAppError(QStringLiteral("Cannot open a TCP socket to connect to \"%1\": %2.").arg(Host, SystemReason(errno)));
    int err = ::connect(s.Fd, reinterpret_cast<const sockaddr *>(&to), toLength) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
        // The deadline counts from before the socket was opened. A negative ReceiveTimeout is
        // taken as 0, since cast to unsigned it would put the deadline far away.
        const uint64_t deadline = start + uint64_t(ReceiveTimeout > 0 ? ReceiveTimeout : 0);
        for (;;) {
            int slice = 0;
            if (!NextWait(deadline, slice))
                RaiseTcpFailure(*this, tfTimedOut);
            pollfd p{s.Fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, slice);
            // An interrupted poll is no failure: it falls through to Pump, and the next turn waits
            // against the same deadline.
            if (n < 0 && errno != EINTR)
                throw EAppError(QStringLiteral("Cannot wait for the connection to \"%1\": %2.").arg(Host, SystemReason(errno)));
            if (n > 0) {
                // Writable only means that the attempt has ended. SO_ERROR tells how, and its
                // value, 0 for a connection, replaces the EINPROGRESS in err.
                socklen_t length = sizeof err;
                if (::getsockopt(s.Fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
                    err = errno;
                break;
            }
            // A connect in progress is abandoned with its socket.
            if (!Pump()) {
                ReplyStatus.ReplyStatusType = rsTimeOut;
                return;
            }
        }
    }
    // A connect that succeeded or failed at once comes straight here, without the wait.
    HandshakeDone(err, err == ECONNREFUSED, start);
}
