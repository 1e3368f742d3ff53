/*
 * Builds ICMP echo requests for IPv4 and IPv6 and decides whether a received message answers one
 * of them. A constant family record holds the numbers in which the two protocols differ, so
 * building and matching share most of their code. MakeEchoRequest produces the bytes that
 * ClassifyIcmp later compares with what arrives. ClassifyIcmp expects the ICMP header first, so an
 * IPv4 packet goes through Ipv4Payload before it. EchoReceiveFilter makes a coarser test of the
 * same kind as a socket filter program, which matches the identifier but not the sequence, address
 * or checksum.
 */
#include "IcmpPacket.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>

namespace {

// The Internet checksum, the complement of a ones' complement sum of 16-bit words. Words are read
// high byte first, so the result does not depend on the host's byte order. Over a message that
// already contains its correct checksum it gives 0, which is how the receiving side uses it.
uint16_t Checksum(const uint8_t *p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += uint32_t(p[i]) << 8 | p[i + 1];
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (n & 1)
        sum += uint32_t(p[n - 1]) << 8;
    // One fold can carry again, hence the loop: 0x1FFFF becomes 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

uint16_t Get16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

const TIcmpFamily V4{AF_INET, IPPROTO_ICMP, ICMP_ECHO, ICMP_ECHOREPLY, ICMP_DEST_UNREACH, ICMP_TIME_EXCEEDED, 4, false};
const TIcmpFamily V6{
    AF_INET6, IPPROTO_ICMPV6, ICMP6_ECHO_REQUEST, ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_TIME_EXCEEDED, 16, true};

// The size is compared first, so the fixed offsets and the payload comparison stay inside the
// message. The checksum is skipped where the kernel has dealt with it.
bool IsOurEchoReply(const TIcmpFamily &f, const TEchoRequest &request, const uint8_t *icmp, size_t n)
{
    return n == EchoRequestSize && icmp[0] == f.ReplyType && icmp[1] == 0 && Get16(icmp + 4) == request.Identifier &&
           Get16(icmp + 6) == request.Sequence && std::memcmp(icmp + 8, request.Bytes + 8, EchoPayloadSize) == 0 &&
           (f.KernelSums || Checksum(icmp, n) == 0);
}

// An error message quotes the IP header of what it is about, then at least
// its first 8 bytes: our request's type, identifier and sequence.
bool QuotesOurRequest(const TIcmpFamily &f, const TEchoRequest &request, const uint8_t *address, const uint8_t *icmp,
                      size_t n)
{
    // The quoted packet follows the error message's own 8-byte header.
    const uint8_t *ip = icmp + 8;
    size_t header;
    if (f.Family == AF_INET6) {
        header = 40;
        // The length test must come first, as it guards the reads after it: 8 + 40 + 8 makes 56
        // bytes at least. At offset 24 is the quoted destination, which must be the address we
        // sent to.
        if (n < 8 + header + 8 || (ip[0] >> 4) != 6 || ip[6] != IPPROTO_ICMPV6 ||
            std::memcmp(ip + 24, address, 16) != 0)
            return false;
    } else {
        // This minimum makes the quoted header's first byte readable; the length is tested again
        // once the real header size is known.
        if (n < 8 + 20 + 8 || Checksum(icmp, n) != 0)
            return false;
        // The low four bits count 4-byte words: 0x45 gives 5 * 4 = 20, so 36 bytes are needed in
        // all.
        header = size_t(ip[0] & 0x0F) * 4;
        if ((ip[0] >> 4) != 4 || header < 20 || n < 8 + header + 8 || ip[9] != IPPROTO_ICMP ||
            std::memcmp(ip + 16, address, 4) != 0)
            return false;
    }
    const uint8_t *quoted = ip + header;
    return quoted[0] == f.EchoType && Get16(quoted + 4) == request.Identifier && Get16(quoted + 6) == request.Sequence;
}

} // namespace

const TIcmpFamily &IcmpFamily(bool v6) { return v6 ? V6 : V4; }

TEchoRequest MakeEchoRequest(const TIcmpFamily &f, uint16_t identifier, uint16_t sequence)
{
    // Zeroing leaves the code at 0 and the checksum field at 0, as the sum below requires.
    TEchoRequest r{};
    r.Identifier = identifier;
    r.Sequence = sequence;
    r.Bytes[0] = f.EchoType;
    r.Bytes[4] = uint8_t(identifier >> 8);
    r.Bytes[5] = uint8_t(identifier);
    r.Bytes[6] = uint8_t(sequence >> 8);
    r.Bytes[7] = uint8_t(sequence);
    for (size_t i = 0; i < EchoPayloadSize; ++i)
        r.Bytes[8 + i] = uint8_t(0x20 + i);
    // Must come after all other bytes are set, since the sum covers them. For ICMPv6 the field
    // stays zero and is left to the kernel.
    if (!f.KernelSums) {
        const uint16_t sum = Checksum(r.Bytes, sizeof r.Bytes);
        r.Bytes[2] = uint8_t(sum >> 8);
        r.Bytes[3] = uint8_t(sum);
    }
    return r;
}

bool FromTarget(const TIcmpFamily &f, const sockaddr_storage &from, const uint8_t *address)
{
    // The family decides which sockaddr type the storage may be read as. Port and scope are not
    // compared.
    if (from.ss_family != f.Family)
        return false;
    if (f.Family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6 *>(&from)->sin6_addr, address, 16) == 0;
    return std::memcmp(&reinterpret_cast<const sockaddr_in *>(&from)->sin_addr, address, 4) == 0;
}

TEchoAnswer ClassifyIcmp(const TIcmpFamily &f, const TEchoRequest &request, const uint8_t *address,
                         const sockaddr_storage &from, const uint8_t *icmp, size_t n)
{
    // Eight bytes are the ICMP header, which the checks below read without testing again.
    if (n < 8)
        return eaNone;
    // Only a reply must come from the target itself. Errors are usually sent by a router on the
    // way, so they are matched by the request they quote instead.
    if (icmp[0] == f.ReplyType)
        return FromTarget(f, from, address) && IsOurEchoReply(f, request, icmp, n) ? eaEcho : eaNone;
    if ((icmp[0] == f.UnreachType || icmp[0] == f.ExceededType) && QuotesOurRequest(f, request, address, icmp, n))
        return icmp[0] == f.UnreachType ? eaUnreachable : eaTimeExceeded;
    return eaNone;
}

// On success n shrinks from the packet's length to that of the ICMP message; on nullptr it is
// unchanged.
const uint8_t *Ipv4Payload(const uint8_t *packet, size_t &n)
{
    if (n < 20 || (packet[0] >> 4) != 4)
        return nullptr;
    const size_t ihl = size_t(packet[0] & 0x0F) * 4;
    // The header's total length must equal what was received, so truncated or padded packets are
    // refused.
    if (ihl < 20 || n < ihl + 8 || packet[9] != IPPROTO_ICMP || Get16(packet + 2) != n)
        return nullptr;
    n -= ihl;
    return packet + ihl;
}

size_t EchoReceiveFilter(bool v6, uint16_t identifier, sock_filter (&program)[EchoFilterMaxLength])
{
    const TIcmpFamily &f = IcmpFamily(v6);
    // A filter returns how many bytes to keep, so all ones keeps the whole packet and 0 drops it.
    // A load past the packet's end also drops it.
    constexpr uint32_t Accept = ~0u;
    // Jump offsets count from the instruction after the jump.
    if (v6) {
        // The message starts at the ICMPv6 header; an error quotes the
        // 40-byte IPv6 header of our request, then its first 8 bytes.
        const sock_filter p[] = {
            BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0),                  // 0: type
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, f.ReplyType, 0, 2), // 1: reply? 2, else 4
            BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4),                  // 2: its identifier
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, identifier, 8, 9),  // 3: ours? 12, else 13
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, f.UnreachType, 1, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, f.ExceededType, 0, 7), // 5: error? 6, else 13
            BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 8 + 6),                 // 6: the quoted next header
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_ICMPV6, 0, 5),
            BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 8 + 40), // 8: the quoted type
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, f.EchoType, 0, 3),
            BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 8 + 40 + 4), // 10: the quoted identifier
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, identifier, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, Accept), // 12
            BPF_STMT(BPF_RET | BPF_K, 0),      // 13
        };
        static_assert(std::size(p) <= EchoFilterMaxLength);
        std::copy(std::begin(p), std::end(p), program);
        return std::size(p);
    }
    // The packet starts at the IPv4 header, of the length its first byte
    // gives (X); an error quotes our request's header, of its own length,
    // then its first 8 bytes.
    const sock_filter p[] = {
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                  // 0: X = the header's length
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),                   // 1: type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, f.ReplyType, 0, 2),  // 2: reply? 3, else 5
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),                   // 3: its identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, identifier, 13, 14), // 4: ours? 18, else 19
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, f.UnreachType, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, f.ExceededType, 0, 12), // 6: error? 7, else 19
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8 + 9),                  // 7: the quoted protocol
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_ICMP, 0, 10),
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8), // 9: the quoted header's length
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x0F),
        BPF_STMT(BPF_ALU | BPF_LSH | BPF_K, 2),
        BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),
        BPF_STMT(BPF_MISC | BPF_TAX, 0),       // 13: X = both headers
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8), // 14: the quoted type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, f.EchoType, 0, 3),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 8 + 4), // 16: the quoted identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, identifier, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, Accept), // 18
        BPF_STMT(BPF_RET | BPF_K, 0),      // 19
    };
    // With two 20-byte headers, instruction 13 sets X to 20 + 20 = 40, and the quoted type is read
    // at 40 + 8 = 48.
    static_assert(std::size(p) <= EchoFilterMaxLength);
    std::copy(std::begin(p), std::end(p), program);
    return std::size(p);
}
