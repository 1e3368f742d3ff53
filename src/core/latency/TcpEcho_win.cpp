// The TCP handshake on Windows: a non-blocking Winsock connect, awaited by
// select in the client's clocked wait. Winsock was started by the look-up
// that found the address.
#include "TcpEcho.h"

// winsock2.h before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "SocketAddress.h"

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

void TTcpEcho::Echo(TEchoClient &client, const TEchoAddress &target)
{
    sockaddr_storage to;
    const int toLength = SocketAddressOf(target.V6, target.Bytes, target.ScopeId, uint16_t(client.Port), to);
    const uint64_t start = client.Clock->NowMs();
    const TStreamSocket s{::socket(to.ss_family, SOCK_STREAM, IPPROTO_TCP)};
    if (s.S == INVALID_SOCKET)
        RaiseTcpSocketError(client, WSAGetLastError());
    u_long nonBlocking = 1;
    if (ioctlsocket(s.S, FIONBIO, &nonBlocking) != 0)
        RaiseTcpSocketError(client, WSAGetLastError());
    int err = ::connect(s.S, reinterpret_cast<const sockaddr *>(&to), toLength) == 0 ? 0 : WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
        const uint64_t deadline = start + uint64_t(client.ReceiveTimeout > 0 ? client.ReceiveTimeout : 0);
        bool failed = false;
        const TWaitResult waited = client.WaitUntil(deadline, [&](int slice) {
            // A failed connect shows in the exception set, a completed one in the write set.
            fd_set writable, failing;
            FD_ZERO(&writable);
            FD_ZERO(&failing);
            FD_SET(s.S, &writable);
            FD_SET(s.S, &failing);
            timeval wait{slice / 1000, (slice % 1000) * 1000};
            const int n = ::select(0, nullptr, &writable, &failing, &wait);
            if (n == SOCKET_ERROR)
                RaiseTcpSocketError(client, WSAGetLastError(), true);
            failed = n > 0 && FD_ISSET(s.S, &failing);
            return n > 0;
        });
        // A connect given up is abandoned with its socket.
        if (!HandshakeWaited(client, waited))
            return;
        err = 0;
        if (failed) {
            int length = int(sizeof err);
            if (::getsockopt(s.S, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &length) != 0)
                err = WSAGetLastError();
            if (err == 0)
                err = WSAECONNREFUSED;
        }
    }
    HandshakeDone(client, err, err == WSAECONNREFUSED, start);
}
