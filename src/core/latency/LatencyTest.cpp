#include "LatencyTest.h"
#include "AppError.h"
#include "Checked.h"
#include "EchoHelperProtocol.h"
#include "_SplitML.h"

#include <QScopeGuard>

const char PingErrorText[] = "Ping error! Please confirm the server setting.|Ping error! サーバ設定を確認してください。";

// The echo helper lets one test's echoes go out without delay.
static_assert(EchoHelperBurst == (MeasuredLatencyRounds - FirstLatencyRound) * EchoesPerBatch);

namespace {
// What an error that ended a batch says of the test.
TLatencyOutcome OutcomeOf(const EAppError &e)
{
    if (dynamic_cast<const EResolveError *>(&e))
        return loNoHost;
    if (dynamic_cast<const EEchoSocketError *>(&e))
        return loNotAllowed;
    if (dynamic_cast<const EEchoUnusableError *>(&e))
        return loUnusable;
    return loNoEchoReply;
}

// The rounds, on a look-up already made.
TLatencyResult RunRounds(IEchoClient &echo, IClock &clock, int levelCount, const std::function<bool(int round)> &BeforeRound)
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
                const auto *tcp = dynamic_cast<const ETcpConnectError *>(&e);
                result.Outcome = OutcomeOf(e);
                result.Reason = tcp ? tcp->Reason : e.Message;
                // A method that cannot measure here fails once, not sixteen
                // times; a helper that went away is started anew, within the
                // time its failures are allowed.
                const bool final = result.Outcome == loUnusable && !dynamic_cast<const EEchoHelperLost *>(&e);
                if (final || --retries <= 0)
                    return result;
            }
        }
        // Only the fourth echo's kind counts; the time of the others is measured all the same.
        if (echo.ReplyStatus.ReplyStatusType != rsEcho) {
            result.Outcome = loNoEchoReply;
            result.Reason = echo.ReplyStatus.ReplyStatusType == rsTimeOut
                                ? GetMLStr(QStringLiteral("no reply within %1 ms|%1ミリ秒以内に応答がありません")).arg(echo.ReceiveTimeout)
                                : GetMLStr(QStringLiteral("the last reply was not an echo reply|最後の応答がエコー応答ではありません"));
            return result;
        }
        const uint64_t elapsed = clock.NowMs() - start;
        if (round >= 0) {
            if (elapsed > UINT32_MAX)
                throw ERangeError(GetMLStr(QStringLiteral("Integer overflow: a batch took %1 ms|整数オーバーフロー: 1回の測定に%1ミリ秒かかりました")).arg(elapsed));
            sum = CheckedAdd(sum, uint32_t(elapsed));
        }
    }
    result.Outcome = loMeasured;
    result.Reason.clear();
    result.AverageMs = sum / MeasuredLatencyRounds / EchoesPerBatch;
    result.LevelIndex = LatencyLevelIndex(result.AverageMs, levelCount);
    return result;
}

// The look-up, once for all the echoes: a resolver that does not answer
// costs its time-out once, and a failed look-up fails each batch at its
// first echo. False: it was given up.
bool LookUp(IEchoClient &echo)
{
    echo.Cancelled = false;
    echo.Resolve();
    return !echo.Cancelled;
}

QString IcmpWhy(const TLatencyResult &r)
{
    switch (r.IcmpOutcome) {
    case loNotAllowed:
        return GetMLStr(QStringLiteral("Ping is not allowed here|pingが許可されていません"));
    case loUnusable:
        return GetMLStr(QStringLiteral("Ping could not be used here|ここではpingを使えませんでした"));
    default:
        return GetMLStr(QStringLiteral("The server did not answer ping|サーバはpingに応答しませんでした"));
    }
}
} // namespace

TLatencyResult RunLatencyTest(IEchoClient &echo, IClock &clock, int levelCount,
                              const std::function<bool(int round)> &BeforeRound)
{
    if (!LookUp(echo))
        return TLatencyResult();
    return RunRounds(echo, clock, levelCount, BeforeRound);
}

TLatencyResult RunAutoDetect(IEchoClient &echo, IClock &clock, int levelCount,
                             const std::function<bool(int round)> &BeforeRound, bool tcp)
{
    echo.Method = emIcmp;
    const TLatencyResult icmp = RunLatencyTest(echo, clock, levelCount, BeforeRound);
    if (icmp.Outcome == loMeasured || icmp.Outcome == loStopped || icmp.Outcome == loNoHost || !tcp || !IsTcpPort(echo.Port))
        return icmp;
    echo.Method = emTcp;
    const auto nextTestByIcmp = qScopeGuard([&echo] { echo.Method = emIcmp; });
    TLatencyResult result = RunRounds(echo, clock, levelCount, BeforeRound);
    result.TcpPort = echo.Port;
    result.IcmpOutcome = icmp.Outcome;
    result.IcmpReason = icmp.Reason;
    return result;
}

QString MeasuredByLine(const TLatencyResult &result)
{
    if (result.Method != emTcp)
        return QString();
    return GetMLStr(QStringLiteral("%1; the time is that of a TCP connection to port %2.|%1。時間はポート%2へのTCP接続の時間です。"))
        .arg(IcmpWhy(result))
        .arg(result.TcpPort);
}

QString MeasuredByNote(const TLatencyResult &result)
{
    if (result.Method != emTcp)
        return QString();
    QString why;
    switch (result.IcmpOutcome) {
    case loNotAllowed:
        why = GetMLStr(QStringLiteral("ping not allowed|ping不可"));
        break;
    case loUnusable:
        // Why, as the failure's own line says it: the helper's fault is
        // worth mending, and "failed" alone names none.
        why = GetMLStr(QStringLiteral("ping failed|ping失敗"));
        if (!result.IcmpReason.isEmpty())
            why += GetMLStr(QStringLiteral(": |: ")) + result.IcmpReason;
        break;
    default:
        why = GetMLStr(QStringLiteral("no echo reply|エコー応答なし"));
        break;
    }
    return GetMLStr(QStringLiteral(" by TCP to port %1 (%2)|、ポート%1へのTCP（%2）")).arg(result.TcpPort).arg(why);
}

QStringList FailureLines(const TLatencyResult &result)
{
    QStringList lines;
    if (result.Method == emTcp) {
        const QString both = result.IcmpOutcome == loNotAllowed
                                 ? GetMLStr(QStringLiteral("Ping is not allowed here, and port %1 %2.|pingが許可されておらず、ポート%1は%2。"))
                             : result.IcmpOutcome == loUnusable
                                 ? GetMLStr(QStringLiteral("Ping could not be used here, and port %1 %2.|ここではpingを使えず、ポート%1は%2。"))
                                 : GetMLStr(QStringLiteral("No echo reply came, and port %1 %2.|エコー応答がなく、ポート%1は%2。"));
        lines << both.arg(result.TcpPort).arg(result.Reason);
        if (result.IcmpOutcome == loNotAllowed || result.IcmpOutcome == loUnusable)
            lines << result.IcmpReason;
    } else if (result.Outcome == loNotAllowed || result.Outcome == loUnusable) {
        lines << result.Reason;
    }
    return lines;
}
