#pragma once
// The echo helper's request loop, apart from the system calls it makes, so
// that a fuzzer can drive it with every call scripted. settingtool-echo.cpp
// gives it the real ones.
#include "EchoHelperProtocol.h"

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <sys/types.h>

class IEchoHelperSystem {
public:
    virtual ~IEchoHelperSystem() = default;
    // The next message on the channel, cut to size (the true length is
    // returned, as MSG_TRUNC gives it); 0 for an empty message or the
    // channel's end, which HungUp tells apart; -1 with errno.
    virtual ssize_t Receive(void *buffer, size_t size) = 0;
    virtual bool HungUp() = 0;
    virtual bool Send(const TEchoHelperAnswer &answer) = 0;
    // The family's raw socket.
    virtual ssize_t SendTo(bool v6, const void *packet, size_t n, const sockaddr_storage &to, socklen_t length) = 0;
    virtual ssize_t ReceiveFrom(bool v6, void *buffer, size_t n, sockaddr_storage &from) = 0;
    // Waits up to ms for the family's socket to be readable (watch true) or
    // for nothing but the time (false), while the channel is watched for its
    // hang-up only: a request queued behind this one does not wake it.
    enum TWait { wReady, wTimeOut, wHungUp };
    virtual TWait Wait(bool v6, bool watch, int ms) = 0;
    virtual uint64_t NowMs() = 0;
};

// Answers requests until the channel ends; socketErrno: why a family has no
// raw socket (0: it has one). Returns the helper's exit status.
int ServeEchoRequests(IEchoHelperSystem &system, const int32_t (&socketErrno)[2], uint16_t identifier);
