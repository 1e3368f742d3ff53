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
    QString SocketTrouble;  // set when the last failure was that no echo socket could be opened
};

// Six rounds of four echoes, the first two to warm up, after one look-up of
// the host. BeforeRound(r) runs at the start of each round r = -2 .. 3 and
// returns false to end the test (the program is quitting); so does an echo
// client whose KeepWaiting gave up.
TLatencyResult RunLatencyTest(IEchoClient &echo, IClock &clock, int levelCount,
                              const std::function<bool(int round)> &BeforeRound);
