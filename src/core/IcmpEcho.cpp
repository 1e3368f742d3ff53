/*
 * Gives a new echo client its identifier and helper path, and words the refusal of a target that
 * is not one host.
 */
#include "IcmpEcho.h"
#include "AppError.h"
#include "Destination.h"
#include "_SplitML.h"

#include <QRandomGenerator>

QString TIcmpEcho::DefaultHelperPath;

// The upper bound is exclusive, so the identifier is 1 to 65535 and fits 16 bits.
TIcmpEcho::TIcmpEcho() : Identifier(uint16_t(QRandomGenerator::global()->bounded(1, 65536))), HelperPath(DefaultHelperPath) {}


// An empty result means the target is accepted.
QString RefusedDestination(const QString &host, const TEchoAddress &target)
{
    QString what;
    switch (ClassifyDestination(target.V6, target.Bytes)) {
    case dcUnicast:
        return QString();
    case dcUnspecified:
        what = GetMLStr(QStringLiteral("the unspecified address|未指定アドレス"));
        break;
    case dcMulticast:
        what = GetMLStr(QStringLiteral("a multicast address|マルチキャストアドレス"));
        break;
    case dcBroadcast:
        what = GetMLStr(QStringLiteral("a broadcast or reserved address|ブロードキャストまたは予約済みのアドレス"));
        break;
    case dcMappedV4:
    case dcCompatibleV4:
        what = GetMLStr(QStringLiteral("an IPv4 address written as IPv6|IPv6形式で書かれたIPv4アドレス"));
        break;
    }
    // Both arguments go in at once, so a "%2" inside host stays as typed.
    return GetMLStr(QStringLiteral("\"%1\" is %2, not one host: no echo request is sent to it.|"
                                   "\"%1\"は%2で、1台のホストではありません。エコー要求は送りません。"))
        .arg(host, what);
}
