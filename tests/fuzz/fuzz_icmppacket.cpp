// What arrives on a raw ICMP socket, against the request it may answer:
// the first byte picks the family and the request's sequence, 16 bytes the
// target's address and 16 the sender's; the rest is the packet as read
// (with its IPv4 header for IPv4).
#include "Destination.h"
#include "IcmpPacket.h"

#include <cstring>
#include <netinet/in.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 33)
        return 0;
    const bool v6 = data[0] & 1;
    const TIcmpFamily &f = IcmpFamily(v6);
    const TEchoRequest request = MakeEchoRequest(f, 0x1234, uint16_t(data[0] >> 1));
    const uint8_t *target = data + 1;
    sockaddr_storage from{};
    from.ss_family = sa_family_t(f.Family);
    if (v6)
        std::memcpy(&reinterpret_cast<sockaddr_in6 *>(&from)->sin6_addr, data + 17, 16);
    else
        std::memcpy(&reinterpret_cast<sockaddr_in *>(&from)->sin_addr, data + 17, 4);
    (void)ClassifyDestination(v6, target);
    // A copy of its own size, so that a read past the packet is caught.
    const size_t n = size - 33;
    uint8_t *packet = new uint8_t[n ? n : 1];
    std::memcpy(packet, data + 33, n);
    size_t length = n;
    const uint8_t *icmp = v6 ? packet : Ipv4Payload(packet, length);
    if (icmp)
        (void)ClassifyIcmp(f, request, target, from, icmp, length);
    delete[] packet;
    return 0;
}
