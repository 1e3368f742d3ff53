#pragma once
// What kind of destination an address (4 or 16 bytes) is. The programs
// only ever ping a server, one host: everything but unicast is refused, by
// the echo helper and by the programs before they send, so that nobody can
// make the tool reach a whole network or group. Loopback and link-local
// unicast are unicast (a server may be on this host or on the local link).
// Plain C++, for the helper and both systems.
#include <cstdint>

enum TDestinationClass : uint8_t {
    dcUnicast,
    dcUnspecified, // 0.0.0.0/8, ::
    dcMulticast,   // 224.0.0.0/4, ff00::/8
    dcBroadcast,   // 255.255.255.255 and the rest of 240.0.0.0/4 (class E)
    dcMappedV4,    // ::ffff:0:0/96
    dcCompatibleV4 // ::/96 but :: and ::1
};

constexpr TDestinationClass ClassifyDestination(bool v6, const uint8_t *a)
{
    if (!v6)
        return a[0] == 0 ? dcUnspecified : a[0] >= 240 ? dcBroadcast : a[0] >= 224 ? dcMulticast : dcUnicast;
    if (a[0] == 0xFF)
        return dcMulticast;
    for (int i = 0; i < 10; ++i)
        if (a[i] != 0)
            return dcUnicast;
    if (a[10] == 0xFF && a[11] == 0xFF)
        return dcMappedV4;
    if (a[10] != 0 || a[11] != 0)
        return dcUnicast;
    if (a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] <= 1)
        return a[15] == 1 ? dcUnicast : dcUnspecified;
    return dcCompatibleV4;
}
