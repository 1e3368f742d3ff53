// The TCP handshake on Windows: a non-blocking Winsock connect, awaited by
// select in the same slices as an echo reply, so that a window takes its
// events. Winsock was started by the look-up that found the address.
#include "IcmpEcho.h"
#include "AppError.h"
#include "Platform.h"

// winsock2.h before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "EchoAddress.h"

namespace {
struct TStreamSocket {
    SOCKET S;
    ~TStreamSocket()
    {
        if (S != INVALID_SOCKET)
            closesocket(S);
    }
};
} // namespace

void TIcmpEcho::ConnectAddress(const TEchoAddress &target)
{
    sockaddr_storage to;
    const int toLength = int(SocketAddressOf(target, uint16_t(Port), to));
    UsedRawSocket = false;
    const uint64_t start = Clock->NowMs();
    const TStreamSocket s{::socket(to.ss_family, SOCK_STREAM, IPPROTO_TCP)};
    if (s.S == INVALID_SOCKET)
        throw EAppError(QStringLiteral("Cannot open a TCP socket to connect to \"%1\": %2.").arg(Host, SystemReason(WSAGetLastError())));
    u_long nonBlocking = 1;
    if (ioctlsocket(s.S, FIONBIO, &nonBlocking) != 0)
        throw EAppError(QStringLiteral("Cannot open a TCP socket to connect to \"%1\": %2.").arg(Host, SystemReason(WSAGetLastError())));
    int err = ::connect(s.S, reinterpret_cast<const sockaddr *>(&to), toLength) == 0 ? 0 : WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
        const uint64_t deadline = start + uint64_t(ReceiveTimeout > 0 ? ReceiveTimeout : 0);
        for (;;) {
            int slice = 0;
            if (!NextWait(deadline, slice))
                RaiseTcpFailure(*this, tfTimedOut);
            // A failed connect shows in the exception set, a completed one in the write set.
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s.S, &writable);
            FD_SET(s.S, &failed);
            timeval wait{slice / 1000, (slice % 1000) * 1000};
            const int n = ::select(0, nullptr, &writable, &failed, &wait);
            if (n == SOCKET_ERROR)
                throw EAppError(QStringLiteral("Cannot wait for the connection to \"%1\": %2.").arg(Host, SystemReason(WSAGetLastError())));
            if (n > 0) {
                err = 0;
                if (FD_ISSET(s.S, &failed)) {
                    int length = int(sizeof err);
                    if (::getsockopt(s.S, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &length) != 0)
                        err = WSAGetLastError();
                    if (err == 0)
                        err = WSAECONNREFUSED;
                }
                break;
            }
            // A connect in progress is abandoned with its socket.
            if (!Pump()) {
                ReplyStatus.ReplyStatusType = rsTimeOut;
                return;
            }
        }
    }
    HandshakeDone(err, err == WSAECONNREFUSED, start);
}
