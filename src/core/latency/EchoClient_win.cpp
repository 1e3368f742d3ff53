// The look-up on Windows; it starts Winsock for the methods that follow.
#include "EchoClient.h"
#include "Platform.h"

#include <string>
// winsock2.h before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "EchoAddress.h"

namespace {
bool StartWinsock()
{
    // A static local is initialised once even when look-ups run on several threads, so Winsock
    // starts a single time and a failed start is remembered, not retried.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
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
        // A result of 0 with no list has no error code of its own, so it is reported as host not
        // found.
        error = SystemReason(r ? r : WSAHOST_NOT_FOUND);
        return false;
    }
    // Copies the address before the list that holds it is freed.
    address = PickEchoAddress(found);
    FreeAddrInfoW(found);
    return true;
}
