#pragma once
// The one place that builds a socket address from an address found by the
// look-up (4 or 16 bytes) and a port (0 for ICMP). Plain C++ over the
// system's socket types, which Linux and Windows lay out alike: the echo
// helper, the ping socket, the system's ICMP helper and the TCP handshake
// all take their address from here. Include it after the system's socket
// headers.
#include <cstdint>
#include <cstring>

inline int SocketAddressOf(bool v6, const uint8_t *address, uint32_t scopeId, uint16_t port, sockaddr_storage &to)
{
    std::memset(&to, 0, sizeof to);
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        std::memcpy(&a->sin6_addr, address, 16);
        a->sin6_scope_id = scopeId;
        return int(sizeof *a);
    }
    auto *a = reinterpret_cast<sockaddr_in *>(&to);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    std::memcpy(&a->sin_addr, address, 4);
    return int(sizeof *a);
}
