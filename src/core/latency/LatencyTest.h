#pragma once
// The latency test shared by the window's Auto detect and the command line,
// and the lines that report its outcome (the window's box, ndsnetset's line).
#include "EchoClient.h"
#include "LatencyLevel.h"
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

// The ports a TCP connection goes to: the handshake is timed only there.
constexpr int64_t FirstTcpPort = 1;
constexpr int64_t LastTcpPort = 65535;
constexpr bool IsTcpPort(int64_t port) { return port >= FirstTcpPort && port <= LastTcpPort; }
// The test starts only with a host and a port other than 0, whatever the
// method: the original program's check before Auto detect, which the
// window and ndsnetset both keep.
inline bool LatencyTestHasTarget(const QString &host, int64_t port) { return !host.isEmpty() && port != 0; }

// What the user is told when the test cannot measure (bilingual, for GetMLStr).
extern const char PingErrorText[];

// Six rounds of four echoes: two to warm up (-2, -1), then four measured
// (0 to 3); sixteen failed batches end the test.
constexpr int FirstLatencyRound = -2;
constexpr int MeasuredLatencyRounds = 4;
constexpr int EchoesPerBatch = 4;
constexpr int LatencyRetries = 16;

// How a test ended.
enum TLatencyOutcome {
    loMeasured,    // AverageMs and LevelIndex hold the result
    loNoEchoReply, // the last echo of a batch was no echo reply, or the tries ran out (fkNoReply)
    loNotAllowed,  // the system withholds the right to ping (fkPingNotAllowed)
    loUnusable,    // the method cannot measure here: the echo helper broken (fkPingUnusable)
    loNoHost,      // the name names no host to measure (fkNoHost)
    loStopped,     // given up (the program is quitting): nothing to tell
};
// The outcome a method's fault gives the test.
TLatencyOutcome OutcomeOf(const TFault &fault);
// The fault of a test that does not start: no host, or port 0.
TFault NoHostOrPort0();

struct TLatencyResult {
    TLatencyOutcome Outcome = loStopped;
    // How the result (or the failure) was measured. emTcp: ICMP did not
    // measure (IcmpOutcome says why, IcmpFault with its data), and the time
    // is that of the TCP handshake to TcpPort.
    TEchoMethod Method = emIcmp;
    // Why the method did not measure (fkNoReply .. fkNoHost), for the face
    // to say.
    TFault Fault;
    uint32_t AverageMs = 0; // per echo, over the 16 measured echoes
    int LevelIndex = 0;     // level - 1, capped at the level count - 1
    TLatencyOutcome IcmpOutcome = loMeasured;
    TFault IcmpFault;
    int32_t TcpPort = 0;

    bool Ok() const { return Outcome == loMeasured; }
};

// The rounds after one look-up of the host. BeforeRound(r) runs at the
// start of each round r = -2 .. 3 and returns false to end the test (the
// program is quitting); so does an echo client whose KeepWaiting gave up.
TLatencyResult RunLatencyTest(IEchoClient &echo, IClock &clock, int levelCount,
                              const std::function<bool(int round)> &BeforeRound);

// Auto detect: the latency test by ICMP echo; where it ends without a
// measurement because no echo reply came or ICMP cannot be used here, and
// tcp allows it, the same test again by TCP handshakes to echo.Port (1 to
// 65535), on the same look-up. A name that names no host, or a test given
// up, ends it after ICMP.
TLatencyResult RunAutoDetect(IEchoClient &echo, IClock &clock, int levelCount,
                             const std::function<bool(int round)> &BeforeRound, bool tcp = true);

// The reports, for the window and the command line alike.
// The line before the result's own text when TCP measured it: why, and
// what was timed. Empty for ICMP.
QString MeasuredByLine(const TLatencyResult &result);
// ndsnetset's words for the same: " by TCP to port N (no echo reply)".
QString MeasuredByNote(const TLatencyResult &result);
// The lines under the ping error: where TCP was tried, both outcomes; and
// where ICMP could not be used, why and what would give it.
QStringList FailureLines(const TLatencyResult &result);
