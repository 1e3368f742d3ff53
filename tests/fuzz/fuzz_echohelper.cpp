// The echo helper's request loop with every system call scripted by the
// input: what the channel delivers (and whether it hung up), whether sends
// work, what each wait ends with, what the raw socket reads and what the
// clock says. The loop must end when the script does, answer with messages
// of the one size, and never read or write past what it was given.
#include "EchoHelper.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>

namespace {

class TScript : public IEchoHelperSystem {
public:
    TScript(const uint8_t *data, size_t size) : Data(data), Size(size) {}

    ssize_t Receive(void *buffer, size_t size) override
    {
        if (Left() == 0)
            return 0;
        size_t length = Byte();
        if (length == 255)
            length = size_t(Byte()) << 8 | Byte();
        std::memset(buffer, 0, size);
        Copy(static_cast<uint8_t *>(buffer), length < size ? length : size);
        return ssize_t(length);
    }
    bool HungUp() override { return Left() == 0 || (Byte() & 1); }
    bool Send(const TEchoHelperAnswer &a) override
    {
        // The answer is read whole, as the channel would send it.
        volatile uint8_t sink = 0;
        const auto *p = reinterpret_cast<const uint8_t *>(&a);
        for (size_t i = 0; i < sizeof a; ++i)
            sink = sink ^ p[i];
        return Left() == 0 || Byte() != 0;
    }
    ssize_t SendTo(bool, const void *packet, size_t n, const sockaddr_storage &, socklen_t length) override
    {
        if (length > sizeof(sockaddr_storage))
            __builtin_trap();
        volatile uint8_t sink = 0;
        for (size_t i = 0; i < n; ++i)
            sink = sink ^ static_cast<const uint8_t *>(packet)[i];
        switch (Left() ? Byte() % 4 : 3) {
        case 0: errno = EPERM; return -1;
        case 1: errno = EINTR; return -1;
        case 2: return ssize_t(n / 2);
        default: return ssize_t(n);
        }
    }
    ssize_t ReceiveFrom(bool v6, void *buffer, size_t n, sockaddr_storage &from) override
    {
        from = sockaddr_storage{};
        from.ss_family = v6 ? AF_INET6 : AF_INET;
        if (v6)
            Copy(reinterpret_cast<uint8_t *>(&reinterpret_cast<sockaddr_in6 *>(&from)->sin6_addr), 16);
        else
            Copy(reinterpret_cast<uint8_t *>(&reinterpret_cast<sockaddr_in *>(&from)->sin_addr), 4);
        if (Left() == 0) {
            errno = EAGAIN;
            return -1;
        }
        size_t length = Byte();
        if (length == 255)
            length = size_t(Byte()) << 8 | Byte();
        Copy(static_cast<uint8_t *>(buffer), length < n ? length : n);
        return ssize_t(length);
    }
    TWait Wait(bool, bool watch, int ms) override
    {
        if (ms < 0)
            __builtin_trap();
        if (Left() == 0)
            return wHungUp;
        switch (Byte() % 3) {
        case 0: return watch ? wReady : wTimeOut;
        case 1: Now += uint64_t(ms); return wTimeOut;
        default: return wHungUp;
        }
    }
    uint64_t NowMs() override
    {
        Now += Left() ? Byte() : 1000;
        return Now;
    }

private:
    size_t Left() const { return Size - At; }
    uint8_t Byte() { return At < Size ? Data[At++] : 0; }
    void Copy(uint8_t *to, size_t n)
    {
        const size_t k = n < Left() ? n : Left();
        std::memcpy(to, Data + At, k);
        std::memset(to + k, 0, n - k);
        At += k;
    }
    const uint8_t *Data;
    size_t Size;
    size_t At = 0;
    uint64_t Now = 1000000;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int32_t errors[2] = {data[0] & 1 ? EPERM : 0, data[0] & 2 ? EAFNOSUPPORT : 0};
    TScript script(data + 1, size - 1);
    ServeEchoRequests(script, errors, 0x1234);
    return 0;
}
