#include "LatencyTest.h"
#include "AppError.h"
#include "Checked.h"
#include "LatencyLevel.h"

const char PingErrorText[] = "Ping error! Please confirm the server setting.|Ping error! サーバ設定を確認してください。";

TLatencyResult RunLatencyTest(IEchoClient &echo, IClock &clock, int levelCount,
                              const std::function<bool(int round)> &BeforeRound)
{
    constexpr int MeasuredRounds = 4;
    TLatencyResult result;
    uint32_t sum = 0;
    int retries = 16; // shared by all rounds, never refilled
    // One look-up for all the echoes: a resolver that does not answer costs
    // its time-out once, and a failed look-up fails each batch at its first echo.
    echo.Cancelled = false;
    echo.Resolve();
    if (echo.Cancelled)
        return result;
    for (int round = -2; round < MeasuredRounds; ++round) {
        if (!BeforeRound(round))
            return result;
        uint64_t start = 0;
        bool completed = false;
        while (!completed) {
            start = clock.NowMs();
            try {
                for (int i = 0; i < 4; ++i) {
                    echo.Ping();
                    if (echo.Cancelled)
                        return result;
                }
                completed = true;
            } catch (const EAppError &e) {
                if (echo.Cancelled)
                    return result;
                result.LastError = e.Message;
                result.SocketTrouble = dynamic_cast<const EEchoSocketError *>(&e) ? e.Message : QString();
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
    result.AverageMs = sum / 4 / 4;
    result.LevelIndex = LatencyLevelIndex(result.AverageMs, levelCount);
    return result;
}
