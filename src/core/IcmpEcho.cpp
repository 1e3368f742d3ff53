#include "IcmpEcho.h"
#include "AppError.h"
#include "Platform.h"
#include "_SplitML.h"

#include <QRandomGenerator>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

uint64_t TMonotonicClock::NowMs()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

QString TIcmpEcho::DefaultHelperPath;

TIcmpEcho::TIcmpEcho() : Identifier(uint16_t(QRandomGenerator::global()->bounded(1, 65536))), Clock(&OwnClock), HelperPath(DefaultHelperPath) {}

void TIcmpEcho::Resolve()
{
    ResolvedHost = Host;
    Resolved = false;
    ResolveError.clear();
    Cancelled = false;
    const QByteArray host = Host.toUtf8();
    struct TJob {
        std::mutex Lock;
        std::condition_variable Done;
        bool Finished = false;
        bool Found = false;
        TEchoAddress Address;
        QString Error;
    };
    auto job = std::make_shared<TJob>();
    if (!KeepWaiting) {
        job->Found = LookUpHost(host, job->Address, job->Error);
    } else {
        // The resolver may take long or never answer; the caller is told
        // now and then and may give up. An abandoned look-up ends on its own.
        std::thread([job, host] {
            TEchoAddress address;
            QString error;
            const bool found = LookUpHost(host, address, error);
            std::lock_guard<std::mutex> g(job->Lock);
            job->Found = found;
            job->Address = address;
            job->Error = error;
            job->Finished = true;
            job->Done.notify_all();
        }).detach();
        for (;;) {
            {
                std::unique_lock<std::mutex> g(job->Lock);
                if (job->Done.wait_for(g, std::chrono::milliseconds(20), [&] { return job->Finished; }))
                    break;
            }
            if (!KeepWaiting()) {
                Cancelled = true;
                ResolveError = QStringLiteral("Cannot resolve host \"%1\": the look-up was given up.").arg(Host);
                Resolved = true;
                return;
            }
        }
    }
    std::lock_guard<std::mutex> g(job->Lock);
    Resolved = true;
    if (job->Found)
        Target = job->Address;
    else
        ResolveError = QStringLiteral("Cannot resolve host \"%1\": %2.").arg(Host, job->Error);
}

void TIcmpEcho::Ping()
{
    ReplyStatus = TReplyStatus();
    // Between the echoes of a batch too: a server that answers at once
    // must not keep the window from its events.
    if (!Pump()) {
        ReplyStatus.ReplyStatusType = rsTimeOut;
        return;
    }
    if (!Resolved || ResolvedHost != Host)
        Resolve();
    if (!ResolveError.isEmpty())
        throw EResolveError(ResolveError);
    if (Method == emTcp)
        ConnectAddress(Target);
    else
        PingAddress(Target);
}

bool TIcmpEcho::NextWait(uint64_t deadline, int &waitMs)
{
    const uint64_t now = Clock->NowMs();
    if (now >= deadline)
        return false;
    const uint64_t left = deadline - now;
    waitMs = int(KeepWaiting ? std::min<uint64_t>(left, 50) : std::min<uint64_t>(left, 60000));
    return true;
}

bool TIcmpEcho::Pump()
{
    if (!KeepWaiting)
        return true;
    const uint64_t now = OwnClock.NowMs();
    if (now - LastPump < 50)
        return true;
    LastPump = now;
    if (KeepWaiting())
        return true;
    Cancelled = true;
    return false;
}

void TIcmpEcho::HandshakeDone(int err, bool refused, uint64_t start)
{
    if (refused)
        RaiseTcpFailure(*this, tfRefused);
    if (err != 0)
        RaiseTcpFailure(*this, tfOther, SystemReason(err));
    ReplyStatus.ReplyStatusType = rsEcho;
    ReplyStatus.MsRoundTripTime = uint32_t(Clock->NowMs() - start);
}

void RaiseTcpFailure(const IEchoClient &echo, TTcpFailure failure, const QString &systemReason)
{
    QString reason;
    switch (failure) {
    case tfRefused:
        reason = GetMLStr(QStringLiteral("refused the connection|接続を拒否しました"));
        break;
    case tfTimedOut:
        reason = GetMLStr(QStringLiteral("gave no answer within %1 ms|%1ミリ秒以内に応答しませんでした")).arg(echo.ReceiveTimeout);
        break;
    case tfOther:
        reason = GetMLStr(QStringLiteral("could not be reached (%1)|接続できませんでした（%1）")).arg(systemReason);
        break;
    }
    throw ETcpConnectError(GetMLStr(QStringLiteral("Port %1 of \"%2\" %3.|\"%2\"のポート%1は%3。")).arg(echo.Port).arg(echo.Host, reason),
                           reason);
}
