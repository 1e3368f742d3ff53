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

#include "EchoAddress.h"

namespace {
bool StartWinsock()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

TReplyStatusType Kind(unsigned long status)
{
    switch (status) {
    case IP_SUCCESS:
        return rsEcho;
    case IP_REQ_TIMED_OUT:
        return rsTimeOut;
    case IP_DEST_NET_UNREACHABLE:
    case IP_DEST_HOST_UNREACHABLE:
    case IP_DEST_PROT_UNREACHABLE:
    case IP_DEST_PORT_UNREACHABLE: // the IPv6 names (no route, prohibited ...) share these numbers
        return rsErrorUnreachable;
    case IP_TTL_EXPIRED_TRANSIT:
    case IP_TTL_EXPIRED_REASSEM:
        return rsErrorTTLExceeded;
    default:
        return rsError;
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

bool LookUpHost(const QByteArray &host, TEchoAddress &address, QString &error)
{
    if (!StartWinsock()) {
        error = SystemReason(WSAGetLastError());
        return false;
    }
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    ADDRINFOW *found = nullptr;
    const std::wstring name = QString::fromUtf8(host).toStdWString();
    const int r = GetAddrInfoW(name.c_str(), nullptr, &hints, &found);
    if (r != 0 || !found) {
        error = SystemReason(r ? r : WSAHOST_NOT_FOUND);
        return false;
    }
    address = PickEchoAddress(found);
    FreeAddrInfoW(found);
    return true;
}

void TIcmpEcho::PingAddress(const TEchoAddress &target)
{
    auto request = std::make_unique<TRequest>();
    request->Icmp = target.V6 ? Icmp6CreateFile() : IcmpCreateFile();
    request->Done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (request->Icmp == INVALID_HANDLE_VALUE || !request->Done) {
        // A system without the helper for this family may set no error (wine has none for IPv6).
        const DWORD err = GetLastError();
        throw EEchoSocketError(QStringLiteral("Cannot open the system's ICMP helper to ping \"%1\": %2.")
                                   .arg(Host, SystemReason(int(err ? err : DWORD(ERROR_NOT_SUPPORTED)))));
    }
    for (size_t i = 0; i < PayloadSize; ++i)
        request->Payload[i] = char(0x20 + i);
    UsedRawSocket = false;
    ++Sequence;

    const uint64_t start = Clock->NowMs();
    const DWORD timeout = DWORD(ReceiveTimeout > 0 ? ReceiveTimeout : 0);
    DWORD sent;
    if (target.V6) {
        sockaddr_in6 from{}, to{};
        from.sin6_family = AF_INET6;
        to.sin6_family = AF_INET6;
        std::memcpy(&to.sin6_addr, target.Bytes, 16);
        to.sin6_scope_id = target.ScopeId;
        sent = Icmp6SendEcho2(request->Icmp, request->Done, nullptr, nullptr, &from, &to, request->Payload, WORD(PayloadSize),
                              nullptr, request->Reply, DWORD(sizeof request->Reply), timeout);
    } else {
        IPAddr to;
        std::memcpy(&to, target.Bytes, 4);
        sent = IcmpSendEcho2(request->Icmp, request->Done, nullptr, nullptr, to, request->Payload, WORD(PayloadSize), nullptr,
                             request->Reply, DWORD(sizeof request->Reply), timeout);
    }
    auto answered = [&](TReplyStatusType kind) {
        ReplyStatus.ReplyStatusType = kind;
        ReplyStatus.MsRoundTripTime = uint32_t(Clock->NowMs() - start);
    };
    auto parse = [&] {
        if (target.V6) {
            if (Icmp6ParseReplies(request->Reply, DWORD(sizeof request->Reply)) == 0)
                return answered(Kind(GetLastError()));
            answered(Kind(reinterpret_cast<const TIcmpv6EchoReply *>(request->Reply)->Status));
        } else {
            if (IcmpParseReplies(request->Reply, DWORD(sizeof request->Reply)) == 0)
                return answered(Kind(GetLastError()));
            answered(Kind(reinterpret_cast<const ICMP_ECHO_REPLY *>(request->Reply)->Status));
        }
    };
    if (sent != 0)
        return parse(); // answered at once
    const DWORD err = GetLastError();
    if (err != ERROR_IO_PENDING) {
        if (Kind(err) != rsError)
            return answered(Kind(err));
        throw EAppError(QStringLiteral("Cannot send an echo request to \"%1\": %2.").arg(Host, SystemReason(int(err))));
    }

    const uint64_t deadline = start + timeout;
    for (;;) {
        int slice = 0;
        if (!NextWait(deadline, slice)) {
            // The system's own time-out comes at the same moment; what it
            // says then is the answer, or a time-out.
            if (WaitForSingleObject(request->Done, 200) == WAIT_OBJECT_0)
                return parse();
            answered(rsTimeOut);
            break;
        }
        if (WaitForSingleObject(request->Done, DWORD(slice)) == WAIT_OBJECT_0)
            return parse();
        if (!Pump()) {
            ReplyStatus.ReplyStatusType = rsTimeOut;
            break;
        }
    }
    // Still pending: the system may yet write into the request, which is
    // therefore left to it; the program is on its way out or moves on.
    if (WaitForSingleObject(request->Done, 0) != WAIT_OBJECT_0)
        request.release();
}
