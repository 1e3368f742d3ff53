/*
 * Turns the end of a TCP connect into a timed echo reply on the client or a thrown EEchoError. A
 * connect that had to wait goes through HandshakeWaited first, and on to HandshakeDone only when
 * that returns true.
 */
#include "TcpEcho.h"
#include "AppError.h"
#include "Platform.h"

bool HandshakeWaited(TEchoClient &client, TWaitResult waited)
{
    switch (waited) {
    case wrCancelled: client.ReplyStatus.ReplyStatusType = rsTimeOut; return false;
    // RaiseTcpFailure does not return, so this case cannot run on into wrReady.
    case wrDeadline: RaiseTcpFailure(client, tfTimedOut);
    case wrReady: break;
    }
    return true;
}

void HandshakeDone(TEchoClient &client, int err, bool refused, uint64_t start)
{
    // A refusal has a non-zero err too, so it is tested before the general case.
    if (refused)
        RaiseTcpFailure(client, tfRefused);
    if (err != 0)
        RaiseTcpFailure(client, tfOther, SystemReason(err));
    client.Answered(rsEcho, start);
}

void RaiseTcpFailure(const IEchoClient &echo, TTcpFailure failure, const QString &systemReason)
{
    const TEchoReason why = failure == tfRefused    ? ewTcpRefused
                            : failure == tfTimedOut ? ewTcpTimedOut
                                                    : ewTcpUnreached;
    TFault f = EchoFault(why, echo.Host.toStdString(), systemReason.toStdString());
    f.Port = echo.Port;
    f.Ms = echo.ReceiveTimeout;
    throw EEchoError(f);
}

void RaiseTcpSocketError(const IEchoClient &echo, int err, bool waiting)
{
    throw EEchoError(
        EchoFault(waiting ? ewTcpWait : ewTcpSocket, echo.Host.toStdString(), SystemReason(err).toStdString()));
}
