#pragma once
// ICMP echo, one method of the echo client. IcmpEcho.cpp holds what both
// systems share (its settings); IcmpEcho_unix.cpp
// sends through a ping socket or the echo helper's raw socket,
// IcmpEcho_win.cpp through the system's ICMP helper.
#include "EchoClient.h"

// The started echo helper (Linux), opaque to what both systems share.
struct TEchoHelperLink;

class TIcmpEcho : public IEchoMethod {
public:
    // Auto: an unprivileged ping socket where the system allows it, else the
    // echo helper's raw socket (Linux: settingtool-echo, the one process that
    // holds it). Windows has one kind: the system's ICMP helper.
    enum TSocketKind { skAuto, skDatagram, skRaw };

    TIcmpEcho();
    void BeforeBatch(TEchoClient &client) override;
    void Echo(TEchoClient &client, const TEchoAddress &target) override;

    TSocketKind SocketKind = skAuto;
    uint16_t Identifier; // asked for on a ping socket (the kernel puts its own)
    uint16_t Sequence = 0;
    bool UsedRawSocket = false; // by the last echo: it went through the helper
    // The echo helper to start; empty: the one beside the program, or in the
    // prefix's libexec folder when installed. It lives as long as this client.
    QString HelperPath;
    static QString DefaultHelperPath; // the same for every client (tests set it)
    std::shared_ptr<TEchoHelperLink> Helper;
    // The helper went away (it was ended): the next batch starts another.
    bool HelperEnded = false;
    // The helper's first failure in this test, and the start of the batch
    // it failed (by the client's clock): from then on it has a few seconds
    // to serve, however it fails, before ICMP is given up
    // (IcmpEcho_unix.cpp); none yet while HelperFirstFault is none.
    void NewTest(TEchoClient &client) override;
    uint64_t BatchStart = 0; // 0: echoes asked for outside a batch
    uint64_t HelperFaultSince = 0;
    THelperWhat HelperFirstFault;
    // The time the helper took in this test beyond what the host did: its
    // hello, and its answers past their time-outs (by when each arrived).
    // It comes out of the same few seconds as its failures.
    uint64_t HelperLateMs = 0;
    uint64_t HelperLateAtBatch = 0;   // HelperLateMs when the batch began
    uint64_t HelperFaultBudgetMs = 0; // what the failures have from HelperFaultSince
};

// The client's ICMP method, to set how it echoes.
inline TIcmpEcho &IcmpOf(TEchoClient &client) { return static_cast<TIcmpEcho &>(client.MethodOf(emIcmp)); }
