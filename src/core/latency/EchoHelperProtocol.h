#pragma once
// What the echo helper (settingtool-echo, Linux) and the programs say to
// each other over a SOCK_SEQPACKET socket pair, the helper's standard input:
// first its hello, then one answer to each request. The helper holds the raw
// ICMP sockets; it sends echo requests only, to the unicast address it is
// asked, no faster than ping lets an ordinary user, and tells only the kind
// of answer and the time: no packet and no descriptor ever comes back.
// Every message has its one size; one of another size is refused whole.
#include <cstdint>

constexpr uint32_t EchoHelperVersion = 2;
// The longest wait a request may ask for, and the shortest: the programs'
// own time-out (a shorter one would only serve a flood).
constexpr uint32_t EchoHelperMaxTimeoutMs = 60000;
constexpr uint32_t EchoHelperMinTimeoutMs = 1000;
// Ping's limits for an ordinary user: sustained, one echo every 2 ms; a
// burst of one latency test's echoes goes out without delay.
constexpr uint32_t EchoHelperIntervalMs = 2;
constexpr uint32_t EchoHelperBurst = 24;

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

// Why a request was not sent.
enum TEchoHelperRefusal : uint8_t {
    erNone,
    erMalformed,       // a message of the wrong size, or an unknown family
    erEmpty,           // a message of no bytes
    erNotUnicast,      // Destination says which class
    erTimeoutTooShort, // under EchoHelperMinTimeoutMs
};

struct TEchoHelperAnswer {
    uint32_t Token;       // the request's; 0 for a message that was no request
    uint8_t Answer;       // TEchoAnswer; eaNone: no answer within the time-out
    uint8_t Refusal;      // TEchoHelperRefusal
    uint8_t Destination;  // TDestinationClass, with erNotUnicast
    int32_t Errno;        // non-zero: no socket for that family, or the request could not be sent
    uint32_t RoundTripMs; // by the helper's monotonic clock
};
