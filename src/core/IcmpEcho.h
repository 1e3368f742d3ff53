#pragma once
// ICMP echo (ping) over IPv4, and the millisecond clock the latency test reads.
#include <QString>
#include <cstdint>
#include <functional>
#include <netinet/in.h>

enum TReplyStatusType { rsEcho, rsTimeOut, rsErrorUnreachable, rsErrorTTLExceeded, rsError };

struct TReplyStatus {
    TReplyStatusType ReplyStatusType = rsError;
    uint32_t MsRoundTripTime = 0;
};

// What the latency test needs of an echo client; the window's own is
// TIcmpEcho, tests give it one of theirs.
class IEchoClient {
public:
    virtual ~IEchoClient() = default;
    // Looks Host up once for the echoes that follow. It never raises: a
    // failed look-up is kept, and each Ping raises it again.
    virtual void Resolve() {}
    // One echo request to Host; returns when the matching reply came or when
    // ReceiveTimeout ms ran out. Raises EAppError when the name cannot be
    // resolved or a socket cannot be opened or used.
    virtual void Ping() = 0;

    QString Host;
    int32_t Port = 0; // ICMP has no port; kept for the caller's check
    int ReceiveTimeout = 1000;
    TReplyStatus ReplyStatus; // of the last echo
    // Called now and then while the client waits for the resolver or a
    // reply, so that a window can take its events meanwhile; returning false
    // gives up the wait at once and sets Cancelled. Empty: the waits block.
    std::function<bool()> KeepWaiting;
    bool Cancelled = false;
};

class TIcmpEcho : public IEchoClient {
public:
    // Auto: an unprivileged ping socket where the system allows it, a raw
    // socket otherwise (root or CAP_NET_RAW).
    enum TSocketKind { skAuto, skDatagram, skRaw };

    TIcmpEcho();
    void Resolve() override;
    void Ping() override;

    TSocketKind SocketKind = skAuto;
    uint16_t Identifier; // of our requests on a raw socket
    uint16_t Sequence = 0;
    bool UsedRawSocket = false; // by the last echo

private:
    QString ResolvedHost; // the Host that Target or ResolveError belongs to
    bool Resolved = false;
    sockaddr_in Target{};
    QString ResolveError;
};

class IClock {
public:
    virtual ~IClock() = default;
    virtual uint64_t NowMs() = 0;
};

// Monotonic and 64 bits wide: it neither wraps nor jumps with the wall clock.
class TMonotonicClock : public IClock {
public:
    uint64_t NowMs() override;
};
