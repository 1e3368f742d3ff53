#include "EchoClient.h"
#include "AppError.h"
#include "Destination.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

uint64_t TMonotonicClock::NowMs()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TEchoClient::TEchoClient() : Clock(&OwnClock)
{
    for (int m = 0; m < EchoMethodCount; ++m)
        Methods[m] = MakeEchoMethod(TEchoMethod(m));
}

TEchoClient::~TEchoClient() = default;

IEchoMethod &TEchoClient::MethodClient() { return *Methods[Method]; }

void TEchoClient::Resolve()
{
    for (const auto &method : Methods)
        method->NewTest(*this);
    ResolvedHost = Host;
    Resolved = false;
    ResolveError = TFault();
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
                ResolveError = EchoFault(ewResolveGivenUp, Host.toStdString());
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
        ResolveError = EchoFault(ewResolve, Host.toStdString(), job->Error.toStdString());
}

bool TEchoClient::ResolvedAddress(TEchoAddress &address) const
{
    if (!Resolved || ResolvedHost != Host || ResolveError)
        return false;
    address = Target;
    return true;
}

QString AddressText(const TEchoAddress &a)
{
    if (!a.V6)
        return QStringLiteral("%1.%2.%3.%4").arg(a.Bytes[0]).arg(a.Bytes[1]).arg(a.Bytes[2]).arg(a.Bytes[3]);
    uint16_t w[8];
    for (int i = 0; i < 8; ++i)
        w[i] = uint16_t(a.Bytes[2 * i] << 8 | a.Bytes[2 * i + 1]);
    // The longest run of two or more zero groups, the first of equals, is "::".
    int best = -1, bestLength = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && w[j] == 0)
            ++j;
        if (j - i > bestLength) {
            best = i;
            bestLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    QString text;
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            text += QStringLiteral("::");
            i += bestLength - 1;
            continue;
        }
        if (!text.isEmpty() && !text.endsWith(QLatin1Char(':')))
            text += QLatin1Char(':');
        text += QString::number(w[i], 16);
    }
    if (a.ScopeId)
        text += QStringLiteral("%%1").arg(a.ScopeId);
    return text;
}

TFault RefusedDestination(const QString &host, const TEchoAddress &target)
{
    TFault f = EchoFault(ewNotOneHost, host.toStdString());
    switch (ClassifyDestination(target.V6, target.Bytes)) {
    case dcUnicast: return TFault();
    case dcUnspecified: f.Address = acUnspecified; break;
    case dcMulticast: f.Address = acMulticast; break;
    case dcBroadcast: f.Address = acBroadcast; break;
    case dcMappedV4:
    case dcCompatibleV4: f.Address = acV4AsV6; break;
    }
    return f;
}

void TEchoClient::BeforeBatch()
{
    if (Resolved && ResolvedHost == Host && !ResolveError)
        MethodClient().BeforeBatch(*this);
}

void TEchoClient::Ping()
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
    if (ResolveError)
        throw EEchoError(ResolveError);
    // A server is one host, whichever way it is measured.
    if (const TFault refused = RefusedDestination(Host, Target))
        throw EEchoError(refused);
    MethodClient().Echo(*this, Target);
}

TWaitResult TEchoClient::WaitUntil(uint64_t deadline, const std::function<bool(int sliceMs)> &Ready)
{
    for (;;) {
        if (!Pump())
            return wrCancelled;
        // What is waiting is read before the deadline is judged: a process
        // that was descheduled past it would otherwise blame an answer that
        // came in time.
        const uint64_t now = Clock->NowMs();
        if (now >= deadline)
            return Ready(0) ? wrReady : wrDeadline;
        const uint64_t left = deadline - now;
        if (Ready(int(KeepWaiting ? std::min<uint64_t>(left, 50) : std::min<uint64_t>(left, 60000))))
            return wrReady;
    }
}

void TEchoClient::Answered(TReplyStatusType kind, uint64_t start)
{
    const uint64_t took = Clock->NowMs() - start;
    // An answer read after the time-out (the process was descheduled, the
    // helper late) is no reply within it, whatever it was.
    ReplyStatus.ReplyStatusType = ReceiveTimeout > 0 && took > uint64_t(ReceiveTimeout) ? rsTimeOut : kind;
    ReplyStatus.MsRoundTripTime = uint32_t(took);
}

// Lets the window's events through when ~50 ms have passed since it last
// did (by the real clock, whatever the waits see); false when the caller
// gave up, and Cancelled is set.
bool TEchoClient::Pump()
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
