/*
 * Serves echo requests from the channel one at a time, with one answer sent before the next
 * message is read. The loop checks a message's size, family, socket, destination and timeout in
 * that order, and the first check that fails decides the answer. A request that passes goes to
 * Echo, which takes a token from the pace, sends one packet and listens until a matching reply or
 * the deadline. The pace and the sequence number outlive single requests. A hang-up or a failed
 * channel call ends the loop with status 0.
 */
#include "EchoHelper.h"
#include "IcmpPacket.h"

#include <cerrno>
#include <netinet/in.h>

#include "SocketAddress.h"

namespace {

// Ping's pace for an ordinary user: a bucket of EchoHelperBurst sends that
// refills by one every EchoHelperIntervalMs. A request past it waits for its
// turn, asleep; the programs' own test never empties it.
class TPace {
public:
    explicit TPace(uint64_t now) : Last(now) {}
    // How long the next send must wait; 0: it may go now, and is counted.
    uint64_t Take(uint64_t now)
    {
        if (now > Last) {
            const uint64_t earned = (now - Last) / EchoHelperIntervalMs;
            // Tokens never exceeds the burst, so the subtraction cannot wrap, and a long idle time
            // is capped before the narrowing cast.
            Tokens = earned >= EchoHelperBurst - Tokens ? EchoHelperBurst : Tokens + uint32_t(earned);
            // A part interval is carried over: from 0 tokens, 2.5 intervals earn 2 and Last moves
            // by 2, so the next is due in half an interval. A full bucket saves no time.
            Last = Tokens == EchoHelperBurst ? now : Last + earned * EchoHelperIntervalMs;
        }
        if (Tokens == 0)
            return Last + EchoHelperIntervalMs - now;
        --Tokens;
        return 0;
    }

private:
    uint32_t Tokens = EchoHelperBurst;
    uint64_t Last;
};

TEchoHelperAnswer Refused(uint32_t token, TEchoHelperRefusal why)
{
    TEchoHelperAnswer a{};
    a.Token = token;
    a.Refusal = why;
    return a;
}

// The answer to one request that passed the checks; false: the channel hung
// up meanwhile.
bool Echo(IEchoHelperSystem &sys, TPace &pace, const TEchoHelperRequest &q, uint16_t identifier, uint16_t sequence,
          TEchoHelperAnswer &a)
{
    a = TEchoHelperAnswer{};
    a.Token = q.Token;
    // Asks again after each wait, since a wait can end early and only Take counts the send.
    for (uint64_t wait; (wait = pace.Take(sys.NowMs())) != 0;)
        if (sys.Wait(q.V6, false, int(wait)) == IEchoHelperSystem::wHungUp)
            return false;
    const TIcmpFamily &f = IcmpFamily(q.V6);
    const TEchoRequest request = MakeEchoRequest(f, identifier, sequence);
    sockaddr_storage to;
    const socklen_t toLength = socklen_t(SocketAddressOf(q.V6, q.Address, q.ScopeId, 0, to));
    // Taken after the pacing wait, which therefore counts neither as round trip nor against the
    // timeout.
    const uint64_t start = sys.NowMs();
    ssize_t sent;
    do
        sent = sys.SendTo(q.V6, request.Bytes, sizeof request.Bytes, to, toLength);
    while (sent < 0 && errno == EINTR);
    // A failed send is still an answer, so the result is true; false would end the whole loop.
    if (sent != ssize_t(sizeof request.Bytes)) {
        a.Errno = sent < 0 ? errno : EMSGSIZE;
        return true;
    }
    const uint64_t timeout = q.TimeoutMs < EchoHelperMaxTimeoutMs ? q.TimeoutMs : EchoHelperMaxTimeoutMs;
    const uint64_t deadline = start + timeout;
    uint8_t buffer[4096];
    // The time left is worked out anew on each pass, so unrelated packets cannot extend the
    // deadline.
    for (uint64_t now = start; now < deadline; now = sys.NowMs()) {
        const IEchoHelperSystem::TWait w = sys.Wait(q.V6, true, int(deadline - now));
        if (w == IEchoHelperSystem::wHungUp)
            return false;
        if (w != IEchoHelperSystem::wReady)
            continue;
        sockaddr_storage from{};
        const ssize_t r = sys.ReceiveFrom(q.V6, buffer, sizeof buffer, from);
        if (r < 0)
            continue;
        size_t n = size_t(r) < sizeof buffer ? size_t(r) : sizeof buffer;
        // A raw IPv4 socket delivers the IP header too, a raw IPv6 socket does not.
        const uint8_t *icmp = q.V6 ? buffer : Ipv4Payload(buffer, n);
        if (!icmp)
            continue;
        const TEchoAnswer answer = ClassifyIcmp(f, request, q.Address, from, icmp, n);
        if (answer != eaNone) {
            a.Answer = answer;
            a.RoundTripMs = uint32_t(sys.NowMs() - start);
            return true;
        }
    }
    a.Answer = eaNone;
    const uint64_t took = sys.NowMs() - start;
    a.RoundTripMs = took > UINT32_MAX ? UINT32_MAX : uint32_t(took);
    return true;
}

} // namespace

int ServeEchoRequests(IEchoHelperSystem &sys, const int32_t (&socketErrno)[2], uint16_t identifier)
{
    TPace pace(sys.NowMs());
    uint16_t sequence = 0;
    for (;;) {
        // One byte more than a request, so that a longer message shows.
        union {
            TEchoHelperRequest Request;
            uint8_t Bytes[sizeof(TEchoHelperRequest) + 1];
        } m{};
        const ssize_t r = sys.Receive(m.Bytes, sizeof m.Bytes);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        TEchoHelperAnswer a{};
        const TEchoHelperRequest &q = m.Request;
        if (r == 0) {
            if (sys.HungUp())
                return 0; // the program ended
            a = Refused(0, erEmpty);
        } else if (r != ssize_t(sizeof q) || q.V6 > 1) {
            // V6 is checked here, before it indexes socketErrno. The token of a malformed message
            // is not echoed.
            a = Refused(0, erMalformed);
        } else if (socketErrno[q.V6] != 0) {
            a.Token = q.Token;
            a.Errno = socketErrno[q.V6];
        } else if (const TDestinationClass c = ClassifyDestination(q.V6, q.Address); c != dcUnicast) {
            a = Refused(q.Token, erNotUnicast);
            a.Destination = c;
        } else if (q.TimeoutMs < EchoHelperMinTimeoutMs) {
            a = Refused(q.Token, erTimeoutTooShort);
        } else if (!Echo(sys, pace, q, identifier, ++sequence, a)) {
            return 0;
        }
        if (!sys.Send(a))
            return 0;
    }
}
