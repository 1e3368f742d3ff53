#pragma once
// The latency test shared by the window's Auto detect and the command line.
#include "IcmpEcho.h"
#include <QString>
#include <cstdint>
#include <functional>

// What the user is told when the test cannot measure (bilingual, for GetMLStr).
extern const char PingErrorText[];

struct TLatencyResult {
    bool Ok = false;        // false: the retry budget ran out, or the last echo was no echo reply
    uint32_t AverageMs = 0; // per echo, over the 16 measured echoes
    int LevelIndex = 0;     // level - 1, capped at levelCount - 1
    QString LastError;      // of the last failed batch, if any
    QString SocketTrouble;  // set when the ICMP test failed because no echo socket could be opened
    bool Stopped = false;   // given up (the program is quitting): nothing to tell
    bool Unresolved = false; // the name did not resolve
    // How the result (or the last failure) was measured. emTcp: ICMP got no
    // echo reply or was not allowed (SocketTrouble says which), and the
    // time is that of the TCP handshake to TcpPort.
    TEchoMethod Method = emIcmp;
    int32_t TcpPort = 0;
    QString TcpReason;      // of the last failed TCP try: the port's part alone
};

// Six rounds of four echoes, the first two to warm up, after one look-up of
// the host. BeforeRound(r) runs at the start of each round r = -2 .. 3 and
// returns false to end the test (the program is quitting); so does an echo
// client whose KeepWaiting gave up.
TLatencyResult RunLatencyTest(IEchoClient &echo, IClock &clock, int levelCount,
                              const std::function<bool(int round)> &BeforeRound);

// Auto detect: the latency test by ICMP echo; where it ends without a
// measurement because no echo reply came or no echo socket could be opened,
// and tcp allows it, the same test again by TCP handshakes to echo.Port
// (1 to 65535), on the same look-up. An unresolvable name, or a test given
// up, ends it after ICMP.
TLatencyResult RunAutoDetect(IEchoClient &echo, IClock &clock, int levelCount,
                             const std::function<bool(int round)> &BeforeRound, bool tcp = true);

// The line that goes before the result's own text when TCP measured it: why,
// and what was timed. Empty for ICMP.
QString MeasuredByLine(const TLatencyResult &result);
// The second line of the ping error when TCP failed too: the echo's outcome
// and the port's reason. Empty when TCP was not tried.
QString BothFailedLine(const TLatencyResult &result);
