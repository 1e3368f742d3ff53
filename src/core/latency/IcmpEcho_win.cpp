// ICMP echo on Windows: the system's ICMP helper (IcmpSendEcho2 for IPv4,
// Icmp6SendEcho2 for IPv6), which needs no administrator rights and matches
// the replies to the request itself. The request completes on an event, so
// that a window can take its events while it is awaited.
#include "IcmpEcho.h"
#include "AppError.h"
#include "Platform.h"

#include <cstddef>
#include <cstring>
#include <memory>
// winsock2.h before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include "SocketAddress.h"

namespace {
TReplyStatusType Kind(unsigned long status)
{
    switch (status) {
    case IP_SUCCESS: return rsEcho;
    case IP_REQ_TIMED_OUT: return rsTimeOut;
    case IP_DEST_NET_UNREACHABLE:
    case IP_DEST_HOST_UNREACHABLE:
    case IP_DEST_PROT_UNREACHABLE:
    case IP_DEST_PORT_UNREACHABLE: // the IPv6 names (no route, prohibited ...) share these numbers
        return rsErrorUnreachable;
    case IP_TTL_EXPIRED_TRANSIT:
    case IP_TTL_EXPIRED_REASSEM: return rsErrorTTLExceeded;
    default: return rsError;
    }
}

constexpr size_t PayloadSize = 32;

// TIcmpv6EchoReply as the system lays it out (MinGW's headers lack it):
// the address block packed, the status after it on a 4-byte boundary.
#pragma pack(push, 1)
struct TIpv6AddressEx {
    USHORT Port;
    ULONG FlowInfo;
    USHORT Address[8];
    ULONG ScopeId;
};
#pragma pack(pop)
struct TIcmpv6EchoReply {
    TIpv6AddressEx Address;
    ULONG Status;
    unsigned int RoundTripTime;
};
static_assert(offsetof(TIcmpv6EchoReply, Status) == 28);

// One request's state. The system writes the reply into it when the
// request completes, so it lives until then, also past a wait given up.
struct TRequest {
    HANDLE Icmp = INVALID_HANDLE_VALUE;
    HANDLE Done = nullptr;
    char Payload[PayloadSize];
    alignas(8) unsigned char Reply[sizeof(TIcmpv6EchoReply) + sizeof(ICMP_ECHO_REPLY) + PayloadSize + 8 + 64];
    ~TRequest()
    {
        if (Done)
            CloseHandle(Done);
        if (Icmp != INVALID_HANDLE_VALUE)
            IcmpCloseHandle(Icmp);
    }
};
} // namespace

namespace {
// Fills the reply kind from what the system wrote into the request.
TReplyStatusType Parsed(const TRequest &request, bool v6)
{
    auto *reply = const_cast<unsigned char *>(request.Reply);
    if (v6) {
        if (Icmp6ParseReplies(reply, DWORD(sizeof request.Reply)) == 0)
            return Kind(GetLastError());
        return Kind(reinterpret_cast<const TIcmpv6EchoReply *>(request.Reply)->Status);
    }
    if (IcmpParseReplies(reply, DWORD(sizeof request.Reply)) == 0)
        return Kind(GetLastError());
    return Kind(reinterpret_cast<const ICMP_ECHO_REPLY *>(request.Reply)->Status);
}

// Hands the request to the system; true when it is under way (its event
// will be set), false when the system answered at once (atOnce says how).
bool Send(TEchoClient &client, TRequest &request, const TEchoAddress &target, DWORD timeout, TReplyStatusType &atOnce)
{
    DWORD sent;
    if (target.V6) {
        sockaddr_storage from{}, to;
        from.ss_family = AF_INET6;
        SocketAddressOf(true, target.Bytes, target.ScopeId, 0, to);
        sent = Icmp6SendEcho2(request.Icmp, request.Done, nullptr, nullptr, reinterpret_cast<sockaddr_in6 *>(&from),
                              reinterpret_cast<sockaddr_in6 *>(&to), request.Payload, WORD(PayloadSize), nullptr,
                              request.Reply, DWORD(sizeof request.Reply), timeout);
    } else {
        IPAddr to;
        std::memcpy(&to, target.Bytes, 4);
        sent = IcmpSendEcho2(request.Icmp, request.Done, nullptr, nullptr, to, request.Payload, WORD(PayloadSize),
                             nullptr, request.Reply, DWORD(sizeof request.Reply), timeout);
    }
    if (sent != 0) {
        atOnce = Parsed(request, target.V6);
        return false;
    }
    const DWORD err = GetLastError();
    if (err == ERROR_IO_PENDING)
        return true;
    // The system's own answers (unreachable and the like) come as errors.
    atOnce = Kind(err);
    if (atOnce != rsError)
        return false;
    throw EEchoError(EchoFault(ewSend, client.Host.toStdString(), SystemReason(int(err)).toStdString()));
}
} // namespace

void TIcmpEcho::BeforeBatch(TEchoClient &) {}

void TIcmpEcho::Echo(TEchoClient &client, const TEchoAddress &target)
{
    auto request = std::make_unique<TRequest>();
    request->Icmp = target.V6 ? Icmp6CreateFile() : IcmpCreateFile();
    request->Done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (request->Icmp == INVALID_HANDLE_VALUE || !request->Done) {
        // A system without the helper for this family may set no error (wine has none for IPv6).
        const DWORD err = GetLastError();
        throw EEchoError(EchoFault(ewIcmpHelper, client.Host.toStdString(),
                                   SystemReason(int(err ? err : DWORD(ERROR_NOT_SUPPORTED))).toStdString()));
    }
    for (size_t i = 0; i < PayloadSize; ++i)
        request->Payload[i] = char(0x20 + i);
    UsedRawSocket = false;
    ++Sequence;

    const uint64_t start = client.Clock->NowMs();
    const DWORD timeout = DWORD(client.ReceiveTimeout > 0 ? client.ReceiveTimeout : 0);
    TReplyStatusType atOnce = rsError;
    if (!Send(client, *request, target, timeout, atOnce))
        return client.Answered(atOnce, start);
    switch (client.WaitUntil(start + timeout, [&](int slice) {
        return WaitForSingleObject(request->Done, DWORD(slice)) == WAIT_OBJECT_0;
    })) {
    case wrReady: return client.Answered(Parsed(*request, target.V6), start);
    case wrDeadline:
        // The system's own time-out comes at the same moment; what it
        // says then is the answer, or a time-out.
        if (WaitForSingleObject(request->Done, 200) == WAIT_OBJECT_0)
            return client.Answered(Parsed(*request, target.V6), start);
        client.Answered(rsTimeOut, start);
        break;
    case wrCancelled: client.ReplyStatus.ReplyStatusType = rsTimeOut; break;
    }
    // Still pending: the system may yet write into the request, which is
    // therefore left to it; the program is on its way out or moves on.
    if (WaitForSingleObject(request->Done, 0) != WAIT_OBJECT_0)
        request.release();
}
