/*
 * Turns the end of a TCP connect into what the latency test understands: an answered echo, or an
 * exception. A system's Echo passes its wait to HandshakeWaited, and the connect's error code to
 * HandshakeDone unless the wait was given up.
 */
#include "TcpEcho.h"
#include "AppError.h"
#include "Platform.h"
#include "_SplitML.h"

bool HandshakeWaited(TEchoClient &client, TWaitResult waited)
{
    switch (waited) {
    case wrCancelled:
        // Replaces the status of an earlier echo, so that an abandoned connect cannot pass for a
        // reply.
        client.ReplyStatus.ReplyStatusType = rsTimeOut;
        return false;
    case wrDeadline:
        // Does not return, so nothing falls through to the next case.
        RaiseTcpFailure(client, tfTimedOut);
    case wrReady:
        break;
    }
    return true;
}

void HandshakeDone(TEchoClient &client, int err, bool refused, uint64_t start)
{
    // Comes before the general test because a refusal has a nonzero err too. The caller decides
    // it, as the code differs between systems.
    if (refused)
        RaiseTcpFailure(client, tfRefused);
    if (err != 0)
        RaiseTcpFailure(client, tfOther, SystemReason(err));
    client.Answered(rsEcho, start);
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
    // Host and reason go in with one call, so a "%3" within the host name is not taken for a place
    // to fill.
    throw ETcpConnectError(GetMLStr(QStringLiteral("Port %1 of \"%2\" %3.|\"%2\"のポート%1は%3。")).arg(echo.Port).arg(echo.Host, reason),
                           reason);
}

void RaiseTcpSocketError(const IEchoClient &echo, int err, bool waiting)
{
    throw EAppError((waiting ? GetMLStr(QStringLiteral("Cannot wait for the connection to \"%1\": %2.|"
                                                       "\"%1\"への接続を待てません: %2。"))
                             : GetMLStr(QStringLiteral("Cannot open a TCP socket to connect to \"%1\": %2.|"
                                                       "\"%1\"に接続するTCPソケットを開けません: %2。")))
                        .arg(echo.Host, SystemReason(err)));
}
