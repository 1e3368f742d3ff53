// The makers of the echo client's methods: a new method is its own files,
// a value of TEchoMethod and a line here.
#include "IcmpEcho.h"
#include "TcpEcho.h"

std::unique_ptr<IEchoMethod> MakeEchoMethod(TEchoMethod method)
{
    switch (method) {
    case emIcmp: return std::make_unique<TIcmpEcho>();
    case emTcp: return std::make_unique<TTcpEcho>();
    case EchoMethodCount: break;
    }
    return nullptr;
}
