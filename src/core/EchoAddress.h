#pragma once
// The address an echo goes to, from the look-up's list: IPv4 where the name
// has it, as a ping does; IPv6 otherwise. Written once over the system's
// address list (addrinfo on Linux, ADDRINFOW on Windows, alike in their
// fields); include it after the system's socket headers.
#include "IcmpEcho.h"
#include <cstring>

template <class AddressInfo>
TEchoAddress PickEchoAddress(const AddressInfo *found)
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
    }
    return address;
}
