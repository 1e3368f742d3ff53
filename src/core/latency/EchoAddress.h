#pragma once
// The address an echo goes to, from the look-up's list: IPv4 where the name
// has it, as a ping does; IPv6 otherwise. Written once over the system's
// address list (addrinfo on Linux, ADDRINFOW on Windows, alike in their
// fields); include it after the system's socket headers.
#include "EchoClient.h"
#include <cstring>

template <class AddressInfo> TEchoAddress PickEchoAddress(const AddressInfo *found)
{
    const AddressInfo *pick = found;
    for (const AddressInfo *a = found; a; a = a->ai_next)
        if (a->ai_family == AF_INET) {
            pick = a;
            break;
        }
    TEchoAddress address;
    if (pick->ai_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(pick->ai_addr);
        address.V6 = true;
        std::memcpy(address.Bytes, &in6->sin6_addr, 16);
        address.ScopeId = in6->sin6_scope_id;
    } else {
        std::memcpy(address.Bytes, &reinterpret_cast<const sockaddr_in *>(pick->ai_addr)->sin_addr, 4);
        // 0.0.0.0 ("ping 0") names this host, as Linux reads it; Windows
        // refuses it, so it goes to the loopback address on both.
        static const uint8_t unspecified[4] = {0, 0, 0, 0};
        if (std::memcmp(address.Bytes, unspecified, 4) == 0) {
            address.Bytes[0] = 127;
            address.Bytes[3] = 1;
        }
    }
    return address;
}
