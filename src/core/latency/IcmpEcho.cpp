// What both systems share of the ICMP method: its settings.
#include "IcmpEcho.h"

#include <QRandomGenerator>

QString TIcmpEcho::DefaultHelperPath;

TIcmpEcho::TIcmpEcho()
    : Identifier(uint16_t(QRandomGenerator::global()->bounded(1, 65536))), HelperPath(DefaultHelperPath)
{
}

void TIcmpEcho::NewTest(TEchoClient &)
{
    HelperFirstFault = THelperWhat();
    HelperFaultSince = 0;
    BatchStart = 0;
    HelperLateMs = 0;
    HelperLateAtBatch = 0;
    HelperFaultBudgetMs = 0;
}
