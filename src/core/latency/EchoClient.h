#pragma once
// The echo client that the latency test drives: one look-up of the host,
// then echoes by the method asked, each by a client of its own behind one
// interface (IEchoMethod): ICMP echo (IcmpEcho.h) or the TCP handshake to
// the server's port (TcpEcho.h). What they share is here and in
// EchoClient.cpp: the look-up, the one clocked wait that lets a window's
// events through, and the millisecond clock. EchoClient_unix.cpp and
// EchoClient_win.cpp hold the system's look-up.
#include "BlockFault.h"
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

// How long one echo waits for its answer, in the window and the command line.
constexpr int EchoTimeoutMs = 1000;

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
// withholds the right to ping). A new method is a client of its own
// (IEchoMethod) and a value here.
enum TEchoMethod { emIcmp, emTcp, EchoMethodCount };

// What the latency test needs of an echo client; the window's own is
// TEchoClient, tests give it one of theirs.
class IEchoClient {
public:
    virtual ~IEchoClient() = default;
    // Looks Host up once for the echoes that follow. It never raises: a
    // failed look-up is kept, and each Ping raises it again.
    virtual void Resolve() {}
    // Before each batch of echoes, outside the time the batch measures: a
    // method gets ready (the echo helper that ended is started anew).
    // Raises as Ping does.
    virtual void BeforeBatch() {}
    // One echo request to Host; returns when the matching reply came or when
    // ReceiveTimeout ms ran out. Raises EEchoError: fkNoHost when the name
    // cannot be resolved, fkNoReply when a socket cannot be opened or used,
    // fkPingNotAllowed or fkPingUnusable when the method cannot measure here
    // at all. With Method emTcp: one connection to Host's Port, which
    // returns as an echo reply when the handshake completed and raises
    // fkNoReply when it was refused or did not complete within
    // ReceiveTimeout ms.
    virtual void Ping() = 0;

    QString Host;
    int32_t Port = 0; // ICMP has no port; TCP connects to it
    TEchoMethod Method = emIcmp;
    int ReceiveTimeout = EchoTimeoutMs;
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

class TEchoClient;

// One way of making an echo. Echo sets the client's ReplyStatus or raises.
class IEchoMethod {
public:
    virtual ~IEchoMethod() = default;
    // A new test begins (its look-up): what a method learnt of its failures
    // in the last one is forgotten.
    virtual void NewTest(TEchoClient &) {}
    virtual void BeforeBatch(TEchoClient &) {}
    virtual void Echo(TEchoClient &client, const TEchoAddress &target) = 0;
};

enum TWaitResult { wrReady, wrDeadline, wrCancelled };

class TEchoClient : public IEchoClient {
public:
    TEchoClient();
    ~TEchoClient() override;
    void Resolve() override;
    void BeforeBatch() override;
    void Ping() override;

    // The client of a method, for its own header to hand out as its type.
    IEchoMethod &MethodOf(TEchoMethod method) { return *Methods[method]; }
    // The address the last look-up found for Host; false when it found none.
    bool ResolvedAddress(TEchoAddress &address) const;

    // The wait for a reply ends ReceiveTimeout ms after the request by this
    // clock; a monotonic one unless a test gives its own.
    IClock *Clock;

    // The one clocked wait of every method: until Ready(slice) says so, the
    // deadline by Clock passes (what is ready by then is still taken), or
    // the caller gives up (Cancelled is set).
    // Ready waits at most slice ms for the system to say it is ready; the
    // window's events go through every ~50 ms meanwhile, by the real clock.
    TWaitResult WaitUntil(uint64_t deadline, const std::function<bool(int sliceMs)> &Ready);
    // Records the answer of an echo started at start (by Clock).
    void Answered(TReplyStatusType kind, uint64_t start);

private:
    bool Pump();
    IEchoMethod &MethodClient();

    TMonotonicClock OwnClock;
    uint64_t LastPump = 0;
    std::unique_ptr<IEchoMethod> Methods[EchoMethodCount];
    QString ResolvedHost; // the Host that Target or ResolveError belongs to
    bool Resolved = false;
    TEchoAddress Target;
    TFault ResolveError;
};

// Makes the client of each method (EchoMethods.cpp, the one place that knows
// them all): the base class's unit knows none.
std::unique_ptr<IEchoMethod> MakeEchoMethod(TEchoMethod method);

// Why an address is refused before any echo is sent (not unicast), none
// when it is not; the same classes as the echo helper refuses. Refused
// by every method: a server is one host, however it is measured.
TFault RefusedDestination(const QString &host, const TEchoAddress &target);

// An address as text: dotted for IPv4, RFC 5952's form for IPv6 (with its
// scope's number after "%").
QString AddressText(const TEchoAddress &address);

// The look-up, the system's part: the address, or why there is none.
// Runs on a thread of its own when the caller waits with KeepWaiting, so it
// touches nothing shared.
bool LookUpHost(const QByteArray &host, TEchoAddress &address, QString &error);
