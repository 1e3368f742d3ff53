#pragma once
// ICMP echo (ping), the TCP handshake that stands in for it where no echo
// reply comes, and the millisecond clock the latency test reads.
// IcmpEcho.cpp holds what both systems share (the one look-up, the waits
// that let a window's events through); IcmpEcho_unix.cpp sends through a
// ping or raw socket, IcmpEcho_win.cpp through the system's ICMP helper;
// TcpHandshake_unix.cpp and TcpHandshake_win.cpp connect to the port.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

enum TReplyStatusType { rsEcho, rsTimeOut, rsErrorUnreachable, rsErrorTTLExceeded, rsError };

struct TReplyStatus {
    TReplyStatusType ReplyStatusType = rsError;
    uint32_t MsRoundTripTime = 0;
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

// How an echo is made: an ICMP echo request, or a TCP connection set up to
// Port and closed at once (for a server that drops ICMP, or a system that
// withholds the right to ping).
enum TEchoMethod { emIcmp, emTcp };

// What the latency test needs of an echo client; the window's own is
// TIcmpEcho, tests give it one of theirs.
class IEchoClient {
public:
    virtual ~IEchoClient() = default;
    // Looks Host up once for the echoes that follow. It never raises: a
    // failed look-up is kept, and each Ping raises it again.
    virtual void Resolve() {}
    // One echo request to Host; returns when the matching reply came or when
    // ReceiveTimeout ms ran out. Raises EResolveError when the name cannot be
    // resolved, EAppError when a socket cannot be opened or used.
    // With Method emTcp: one connection to Host's Port, which returns as an
    // echo reply when the handshake completed and raises ETcpConnectError
    // when it was refused or did not complete within ReceiveTimeout ms.
    virtual void Ping() = 0;

    QString Host;
    int32_t Port = 0; // ICMP has no port; TCP connects to it
    TEchoMethod Method = emIcmp;
    int ReceiveTimeout = 1000;
    TReplyStatus ReplyStatus; // of the last echo
    // Called now and then while the client waits for the resolver or a
    // reply, so that a window can take its events meanwhile; returning false
    // gives up the wait at once and sets Cancelled. Empty: the waits block.
    std::function<bool()> KeepWaiting;
    bool Cancelled = false;
};

// An address the look-up found: IPv4 (4 bytes) or IPv6 (16).
struct TEchoAddress {
    bool V6 = false;
    uint8_t Bytes[16] = {};
    uint32_t ScopeId = 0;
};

// The started echo helper (Linux), opaque to what both systems share.
struct TEchoHelperLink;

class TIcmpEcho : public IEchoClient {
public:
    // Auto: an unprivileged ping socket where the system allows it, else the
    // echo helper's raw socket (Linux: settingtool-echo, the one process that
    // holds it). Windows has one kind: the system's ICMP helper.
    enum TSocketKind { skAuto, skDatagram, skRaw };

    TIcmpEcho();
    void Resolve() override;
    void Ping() override;

    TSocketKind SocketKind = skAuto;
    uint16_t Identifier; // asked for on a ping socket (the kernel puts its own)
    uint16_t Sequence = 0;
    bool UsedRawSocket = false; // by the last echo: it went through the helper
    // The wait for a reply ends ReceiveTimeout ms after the request by this
    // clock; a monotonic one unless a test gives its own.
    IClock *Clock;
    // The echo helper to start; empty: the one beside the program, or in the
    // prefix's libexec folder when installed. It lives as long as this client.
    QString HelperPath;
    static QString DefaultHelperPath; // the same for every client (tests set it)
    std::shared_ptr<TEchoHelperLink> Helper;

    // For the system's part. How long the next wait may last: up to the
    // deadline, in slices when a window takes its events meanwhile. False
    // once the deadline is reached.
    bool NextWait(uint64_t deadline, int &waitMs);
    // Lets the window's events through when ~50 ms have passed since it last
    // did (by the real clock, whatever the waits see); false when the caller
    // gave up, and Cancelled is set.
    bool Pump();

private:
    void PingAddress(const TEchoAddress &target);    // the system's part
    void ConnectAddress(const TEchoAddress &target); // the system's part
    // What a finished connect says (err: the system's code, 0 when the
    // handshake completed): an echo reply timed from start, or the failure.
    void HandshakeDone(int err, bool refused, uint64_t start);

    TMonotonicClock OwnClock;
    uint64_t LastPump = 0;
    QString ResolvedHost; // the Host that Target or ResolveError belongs to
    bool Resolved = false;
    TEchoAddress Target;
    QString ResolveError;
};

// The look-up, the system's part: the address, or why there is none.
// Runs on a thread of its own when the caller waits with KeepWaiting, so it
// touches nothing shared.
bool LookUpHost(const QByteArray &host, TEchoAddress &address, QString &error);

// How a TCP try failed, for the systems' parts to raise alike.
enum TTcpFailure { tfRefused, tfTimedOut, tfOther };
[[noreturn]] void RaiseTcpFailure(const IEchoClient &echo, TTcpFailure failure, const QString &systemReason = QString());
