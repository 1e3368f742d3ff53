// The look-up on Linux.
#include "EchoClient.h"
#include "Platform.h"

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "EchoAddress.h"

bool LookUpHost(const QByteArray &host, TEchoAddress &address, QString &error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM; // one entry per address
    addrinfo *found = nullptr;
    const int gai = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    // Saved at once, before another call can change it; it has meaning only with EAI_SYSTEM.
    const int err = errno;
    if (gai != 0 || !found) {
        error = gai == EAI_SYSTEM ? SystemReason(err) : QString::fromLocal8Bit(::gai_strerror(gai ? gai : EAI_NONAME));
        return false;
    }
    // The address is copied out, so the list can be freed next. PickEchoAddress needs a non-null
    // list, which the check above ensures.
    address = PickEchoAddress(found);
    ::freeaddrinfo(found);
    return true;
}
