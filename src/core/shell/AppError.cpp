#include "AppError.h"
#include "_SplitML.h"

int MLHalf()
{
    return MLTypeHalf() == 1 ? 1 : 0;
}

QString FaultMessage(const TFault &fault)
{
    return QString::fromStdString(FaultText(fault, MLHalf()));
}

QString FaultReasonText(const TFault &fault)
{
    return QString::fromStdString(FaultReason(fault, MLHalf()));
}

TFault FileFault(TFaultKind kind, const QString &file, const QString &system)
{
    return FileFault(kind, file.toStdString(), system.toStdString());
}
