#include "LatencyTest.h"
#include "AppError.h"
#include "Checked.h"
#include "EchoHelperProtocol.h"
#include "_SplitML.h"

#include <QScopeGuard>

const char PingErrorText[] =
    "Ping error! Please confirm the server setting.|Ping error! サーバ設定を確認してください。";

// The echo helper lets one test's echoes go out without delay.
static_assert(EchoHelperBurst == (MeasuredLatencyRounds - FirstLatencyRound) * EchoesPerBatch);

TLatencyOutcome OutcomeOf(const TFault &fault)
{
    switch (fault.Kind) {
    case fkNone: return loMeasured;
    case fkNoHost: return loNoHost;
    case fkPingNotAllowed: return loNotAllowed;
    case fkPingUnusable: return loUnusable;
    default: return loNoEchoReply;
    }
}

TFault NoHostOrPort0() { return EchoFault(ewNoHostOrPort0); }

namespace {

// The rounds, on a look-up already made.
TLatencyResult RunRounds(IEchoClient &echo, IClock &clock, int levelCount,
                         const std::function<bool(int round)> &BeforeRound)
{
    TLatencyResult result;
    result.Method = echo.Method;
    auto stopped = [&] {
        result.Outcome = loStopped;
        return result;
    };
    uint32_t sum = 0;
    int retries = LatencyRetries; // shared by all rounds, never refilled
    for (int round = FirstLatencyRound; round < MeasuredLatencyRounds; ++round) {
        if (!BeforeRound(round))
            return stopped();
        uint64_t start = 0;
        bool completed = false;
        while (!completed) {
            try {
                echo.BeforeBatch();
                if (echo.Cancelled)
                    return stopped();
                start = clock.NowMs();
                for (int i = 0; i < EchoesPerBatch; ++i) {
                    echo.Ping();
                    if (echo.Cancelled)
                        return stopped();
                }
                completed = true;
            } catch (const EAppError &e) {
                if (echo.Cancelled)
                    return stopped();
                result.Outcome = OutcomeOf(e.Fault);
                result.Fault = e.Fault;
                // A method that cannot measure here fails once, not sixteen
                // times; a helper that went away is started anew, within the
                // time its failures are allowed.
                const bool final = result.Outcome == loUnusable && e.Fault.Echo != ewHelperLost;
                if (final || --retries <= 0)
                    return result;
            }
        }
        // Only the fourth echo's kind counts; the time of the others is measured all the same.
        if (echo.ReplyStatus.ReplyStatusType != rsEcho) {
            result.Outcome = loNoEchoReply;
            result.Fault = EchoFault(echo.ReplyStatus.ReplyStatusType == rsTimeOut ? ewTimeout : ewNotEchoReply);
            result.Fault.Ms = echo.ReceiveTimeout;
            return result;
        }
        const uint64_t elapsed = clock.NowMs() - start;
        if (round >= 0) {
            // A batch of 49 days or more overflows the sum, whatever it held.
            if (elapsed > UINT32_MAX) {
                TFault f;
                f.Kind = fkOverflow;
                f.Left = sum;
                f.Right = int64_t(elapsed);
                throw ERangeError(f);
            }
            sum = CheckedAdd(sum, uint32_t(elapsed));
        }
    }
    result.Outcome = loMeasured;
    result.Fault = TFault();
    result.AverageMs = sum / MeasuredLatencyRounds / EchoesPerBatch;
    result.LevelIndex = LatencyLevelIndex(result.AverageMs, levelCount);
    return result;
}

// The look-up, once for all the echoes: a resolver that does not answer
// costs its time-out once, and a failed look-up fails each batch at its
// first echo. False: it was given up.
bool LookUp(IEchoClient &echo)
{
    // Clears what an earlier test left. RunRounds does not clear it, so a stale true would end the
    // new test at its first batch.
    echo.Cancelled = false;
    echo.Resolve();
    return !echo.Cancelled;
}

QString IcmpWhy(const TLatencyResult &r)
{
    switch (r.IcmpOutcome) {
    case loNotAllowed: return GetMLStr(QStringLiteral("Ping is not allowed here|pingが許可されていません"));
    case loUnusable: return GetMLStr(QStringLiteral("Ping could not be used here|ここではpingを使えませんでした"));
    default: return GetMLStr(QStringLiteral("The server did not answer ping|サーバはpingに応答しませんでした"));
    }
}
} // namespace

TLatencyResult RunLatencyTest(IEchoClient &echo, IClock &clock, int levelCount,
                              const std::function<bool(int round)> &BeforeRound)
{
    // The default result already says loStopped.
    if (!LookUp(echo))
        return TLatencyResult();
    return RunRounds(echo, clock, levelCount, BeforeRound);
}

TLatencyResult RunAutoDetect(IEchoClient &echo, IClock &clock, int levelCount,
                             const std::function<bool(int round)> &BeforeRound, bool tcp)
{
    echo.Method = emIcmp;
    const TLatencyResult icmp = RunLatencyTest(echo, clock, levelCount, BeforeRound);
    if (icmp.Outcome == loMeasured || icmp.Outcome == loStopped || icmp.Outcome == loNoHost || !tcp ||
        !IsTcpPort(echo.Port))
        return icmp;
    echo.Method = emTcp;
    const auto nextTestByIcmp = qScopeGuard([&echo] { echo.Method = emIcmp; });
    TLatencyResult result = RunRounds(echo, clock, levelCount, BeforeRound);
    result.TcpPort = echo.Port;
    result.IcmpOutcome = icmp.Outcome;
    result.IcmpFault = icmp.Fault;
    return result;
}

QString MeasuredByLine(const TLatencyResult &result)
{
    if (result.Method != emTcp)
        return QString();
    return GetMLStr(
               QStringLiteral(
                   "%1; the time is that of a TCP connection to port %2.|%1。時間はポート%2へのTCP接続の時間です。"))
        .arg(IcmpWhy(result))
        .arg(result.TcpPort);
}

QString MeasuredByNote(const TLatencyResult &result)
{
    if (result.Method != emTcp)
        return QString();
    QString why;
    switch (result.IcmpOutcome) {
    case loNotAllowed: why = GetMLStr(QStringLiteral("ping not allowed|ping不可")); break;
    case loUnusable:
        // Why, as the failure's own line says it: the helper's fault is
        // worth mending, and "failed" alone names none.
        why = GetMLStr(QStringLiteral("ping failed|ping失敗"));
        if (result.IcmpFault)
            why += GetMLStr(QStringLiteral(": |: ")) + FaultReasonText(result.IcmpFault);
        break;
    default: why = GetMLStr(QStringLiteral("no echo reply|エコー応答なし")); break;
    }
    return GetMLStr(QStringLiteral(" by TCP to port %1 (%2)|、ポート%1へのTCP（%2）")).arg(result.TcpPort).arg(why);
}

QStringList FailureLines(const TLatencyResult &result)
{
    QStringList lines;
    if (result.Method == emTcp) {
        const QString both =
            result.IcmpOutcome == loNotAllowed
                ? GetMLStr(QStringLiteral(
                      "Ping is not allowed here, and port %1 %2.|pingが許可されておらず、ポート%1は%2。"))
            : result.IcmpOutcome == loUnusable
                ? GetMLStr(QStringLiteral(
                      "Ping could not be used here, and port %1 %2.|ここではpingを使えず、ポート%1は%2。"))
                : GetMLStr(QStringLiteral("No echo reply came, and port %1 %2.|エコー応答がなく、ポート%1は%2。"));
        lines << both.arg(result.TcpPort).arg(FaultReasonText(result.Fault));
        if (result.IcmpOutcome == loNotAllowed || result.IcmpOutcome == loUnusable)
            lines << FaultMessage(result.IcmpFault);
    } else if (result.Outcome == loNotAllowed || result.Outcome == loUnusable) {
        lines << FaultMessage(result.Fault);
    }
    return lines;
}
