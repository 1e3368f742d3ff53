#pragma once
// What the echo helper (settingtool-echo, Linux) and the programs say to
// each other over a SOCK_SEQPACKET socket pair, the helper's standard input:
// first its hello, then one answer to each request. The helper holds the raw
// ICMP sockets; it sends echo requests only, to the address it is asked, and
// tells only the kind of answer and the time: no packet and no descriptor
// ever comes back.
#include <cstdint>

constexpr uint32_t EchoHelperVersion = 1;
// The longest wait a request may ask for.
constexpr uint32_t EchoHelperMaxTimeoutMs = 60000;

struct TEchoHelperHello {
    uint32_t Version;
    int32_t SocketErrno[2]; // IPv4, IPv6: 0 when the raw socket is open, else why not
};

struct TEchoHelperRequest {
    uint32_t Token; // comes back in the answer, so a late answer is told apart
    uint8_t V6;
    uint8_t Address[16];
    uint32_t ScopeId;
    uint32_t TimeoutMs;
};

struct TEchoHelperAnswer {
    uint32_t Token;
    uint8_t Answer;       // TEchoAnswer; eaNone: no answer within the time-out
    int32_t Errno;        // non-zero: no socket for that family, or the request could not be sent
    uint32_t RoundTripMs; // by the helper's monotonic clock
};
