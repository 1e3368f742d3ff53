#pragma once
// The TCP handshake to the server's port, the echo client's other method:
// a connection set up and closed at once, timed as an echo. TcpEcho.cpp
// holds what both systems share (what a finished connect says, and how a
// try failed); TcpEcho_unix.cpp and TcpEcho_win.cpp connect.
#include "EchoClient.h"

class TTcpEcho : public IEchoMethod {
public:
    void Echo(TEchoClient &client, const TEchoAddress &target) override;
};

// What the wait for a connect in progress came to: true when it finished
// (its outcome is then the socket's); false when it was given up, and the
// connect is abandoned; a connect past the time-out raises.
bool HandshakeWaited(TEchoClient &client, TWaitResult waited);

// What a finished connect says (err: the system's code, 0 when the
// handshake completed): an echo reply timed from start, or the failure.
void HandshakeDone(TEchoClient &client, int err, bool refused, uint64_t start);

// How a TCP try failed, for the systems' parts (and tests) to raise alike.
enum TTcpFailure { tfRefused, tfTimedOut, tfOther };
[[noreturn]] void RaiseTcpFailure(const IEchoClient &echo, TTcpFailure failure,
                                  const QString &systemReason = QString());
// A TCP socket that cannot be opened, or its connect not waited for.
[[noreturn]] void RaiseTcpSocketError(const IEchoClient &echo, int err, bool waiting = false);
