/*
 * Times batches of four echoes against a clock and turns the average into a latency level.
 * RunAutoDetect sets the method on the shared echo client, runs the test by ICMP and, where that
 * gives no measurement, may repeat the rounds by TCP. Failures and cancellation travel back in
 * TLatencyResult rather than as exceptions, apart from errors that are not EAppError and an
 * overflow of the times. The two line functions at the end turn such a result into text for the
 * user.
 */
#include "LatencyTest.h"
#include "AppError.h"
#include "Checked.h"
#include "LatencyLevel.h"
#include "_SplitML.h"

#include <QScopeGuard>

const char PingErrorText[] = "Ping error! Please confirm the server setting.|Ping error! サーバ設定を確認してください。";

namespace {
// The rounds, on a look-up already made.
TLatencyResult RunRounds(IEchoClient &echo, IClock &clock, int levelCount, const std::function<bool(int round)> &BeforeRound)
{
    constexpr int MeasuredRounds = 4;
    TLatencyResult result;
    result.Method = echo.Method;
    uint32_t sum = 0;
    int retries = 16; // shared by all rounds, never refilled
    // Rounds -2 and -1 run like the others, and can fail or use up retries like them, but their
    // time is not added to the sum.
    for (int round = -2; round < MeasuredRounds; ++round) {
        if (!BeforeRound(round)) {
            result.Stopped = true;
            return result;
        }
        uint64_t start = 0;
        bool completed = false;
        while (!completed) {
            // Taken anew for each try, so the time lost in a failed batch does not count.
            start = clock.NowMs();
            try {
                for (int i = 0; i < 4; ++i) {
                    echo.Ping();
                    // Ping can come back normally after being given up, so the flag is looked at
                    // after each echo, and again in the handler.
                    if (echo.Cancelled) {
                        result.Stopped = true;
                        return result;
                    }
                }
                completed = true;
            } catch (const EAppError &e) {
                if (echo.Cancelled) {
                    result.Stopped = true;
                    return result;
                }
                // Each failure overwrites these four fields together, so they describe the last
                // failed batch and no mixture of several.
                result.LastError = e.Message;
                result.SocketTrouble = dynamic_cast<const EEchoSocketError *>(&e) ? e.Message : QString();
                result.Unresolved = dynamic_cast<const EResolveError *>(&e) != nullptr;
                const auto *tcp = dynamic_cast<const ETcpConnectError *>(&e);
                result.TcpReason = tcp ? tcp->Reason : e.Message;
                // The sixteenth failure in the whole test ends it; up to fifteen are followed by a
                // new try of all four echoes.
                if (--retries <= 0)
                    break;
            }
        }
        // Only the fourth echo's kind counts; the time of the others is measured all the same.
        if (!completed || echo.ReplyStatus.ReplyStatusType != rsEcho)
            return result;
        const uint64_t elapsed = clock.NowMs() - start;
        if (round >= 0) {
            if (elapsed > UINT32_MAX)
                throw ERangeError(GetMLStr(QStringLiteral("Integer overflow: a batch took %1 ms|整数オーバーフロー: 1回の測定に%1ミリ秒かかりました")).arg(elapsed));
            sum = CheckedAdd(sum, uint32_t(elapsed));
        }
    }
    result.Ok = true;
    // Four rounds of four echoes, rounded down: a sum of 1300 ms gives 325, then 81 ms, which is
    // level index 1.
    result.AverageMs = sum / 4 / 4;
    result.LevelIndex = LatencyLevelIndex(result.AverageMs, levelCount);
    return result;
}

// The look-up, once for all the echoes: a resolver that does not answer
// costs its time-out once, and a failed look-up fails each batch at its
// first echo. False: it was given up.
bool LookUp(IEchoClient &echo)
{
    // Cleared first, or a test given up earlier would end this one before it began.
    echo.Cancelled = false;
    echo.Resolve();
    return !echo.Cancelled;
}
} // namespace

TLatencyResult RunLatencyTest(IEchoClient &echo, IClock &clock, int levelCount,
                              const std::function<bool(int round)> &BeforeRound)
{
    if (!LookUp(echo)) {
        TLatencyResult stopped;
        stopped.Stopped = true;
        return stopped;
    }
    return RunRounds(echo, clock, levelCount, BeforeRound);
}

TLatencyResult RunAutoDetect(IEchoClient &echo, IClock &clock, int levelCount,
                             const std::function<bool(int round)> &BeforeRound, bool tcp)
{
    echo.Method = emIcmp;
    const TLatencyResult icmp = RunLatencyTest(echo, clock, levelCount, BeforeRound);
    // TCP would use the same look-up, so it cannot help with an unresolved name.
    if (icmp.Ok || icmp.Stopped || icmp.Unresolved || !tcp || echo.Port < 1 || echo.Port > 65535)
        return icmp;
    echo.Method = emTcp;
    // Puts ICMP back on return and on an exception alike, because the caller keeps using the same
    // client.
    const auto nextTestByIcmp = qScopeGuard([&echo] { echo.Method = emIcmp; });
    // RunRounds rather than RunLatencyTest, which would look the name up again. BeforeRound
    // therefore sees rounds -2 to 3 a second time.
    TLatencyResult result = RunRounds(echo, clock, levelCount, BeforeRound);
    result.TcpPort = echo.Port;
    // Replaces what the TCP rounds left there: the message lines need to know why ICMP failed.
    result.SocketTrouble = icmp.SocketTrouble;
    return result;
}

QString MeasuredByLine(const TLatencyResult &result)
{
    if (result.Method != emTcp)
        return QString();
    return (result.SocketTrouble.isEmpty()
                ? GetMLStr(QStringLiteral("The server did not answer ping; the time is that of a TCP connection to port %1.|"
                                          "サーバはpingに応答しませんでした。時間はポート%1へのTCP接続の時間です。"))
                : GetMLStr(QStringLiteral("Ping is not allowed here; the time is that of a TCP connection to port %1.|"
                                          "pingが許可されていません。時間はポート%1へのTCP接続の時間です。")))
        .arg(result.TcpPort);
}

QString BothFailedLine(const TLatencyResult &result)
{
    if (result.Method != emTcp)
        return QString();
    // The port goes in first; being digits alone, it cannot bring in a place marker that the
    // reason would then fill.
    return (result.SocketTrouble.isEmpty()
                ? GetMLStr(QStringLiteral("No echo reply came, and port %1 %2.|エコー応答がなく、ポート%1は%2。"))
                : GetMLStr(QStringLiteral("Ping is not allowed here, and port %1 %2.|pingが許可されておらず、ポート%1は%2。")))
        .arg(result.TcpPort)
        .arg(result.TcpReason);
}
