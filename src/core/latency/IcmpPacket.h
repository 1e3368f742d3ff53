#pragma once
// ICMP echo requests and what answers them, for IPv4 and IPv6: the one place
// that knows the packets. Plain C++ over the system's socket headers, no Qt:
// the echo helper, which holds the raw socket, is built from this and the C
// and C++ libraries alone.
#include <cstddef>
#include <cstdint>
#include "Destination.h"
#include <linux/filter.h>
#include <sys/socket.h>

// What an ICMP message says of our request. None: it is not about it.
enum TEchoAnswer : uint8_t { eaNone, eaEcho, eaUnreachable, eaTimeExceeded };

// The two families differ only in these constants.
struct TIcmpFamily {
    int Family;   // AF_INET, AF_INET6
    int Protocol; // IPPROTO_ICMP, IPPROTO_ICMPV6
    uint8_t EchoType, ReplyType, UnreachType, ExceededType;
    size_t AddressSize; // 4, 16
    bool KernelSums;    // ICMPv6: the kernel computes and checks the checksum
};
const TIcmpFamily &IcmpFamily(bool v6);

constexpr size_t EchoPayloadSize = 56;
constexpr size_t EchoRequestSize = 8 + EchoPayloadSize;

struct TEchoRequest {
    uint8_t Bytes[EchoRequestSize];
    uint16_t Identifier; // as it will be on the wire (a ping socket puts its own)
    uint16_t Sequence;
};
TEchoRequest MakeEchoRequest(const TIcmpFamily &f, uint16_t identifier, uint16_t sequence);

// Whether a message came from the target itself.
bool FromTarget(const TIcmpFamily &f, const sockaddr_storage &from, const uint8_t *address);

// An ICMP message (header on) from a socket that sees every ICMP message of
// the host: the echo reply to our request from the target itself, or an
// unreachable or time-exceeded message (from anywhere) that quotes it;
// anything else is eaNone.
TEchoAnswer ClassifyIcmp(const TIcmpFamily &f, const TEchoRequest &request, const uint8_t *address,
                         const sockaddr_storage &from, const uint8_t *icmp, size_t n);
// A raw IPv4 socket hands over the IP header too: the ICMP message within,
// or null when the packet is not a whole ICMP packet.
const uint8_t *Ipv4Payload(const uint8_t *packet, size_t &n);

// The kernel's filter for a raw socket of the family (SO_ATTACH_FILTER):
// it queues only echo replies that carry identifier, and the unreachable
// and time-exceeded messages that quote an echo request of identifier, so
// that other processes' ICMP neither fills the queue nor wakes the reader.
// ClassifyIcmp still checks all of each message that passes.
constexpr size_t EchoFilterMaxLength = 20;
size_t EchoReceiveFilter(bool v6, uint16_t identifier, sock_filter (&program)[EchoFilterMaxLength]);
