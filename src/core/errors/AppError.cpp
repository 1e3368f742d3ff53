/*
 * Passes Qt strings on, as UTF-8, to FileFault's std::string overload.
 */
#include "AppError.h"

TFault FileFault(TFaultKind kind, const QString &file, const QString &system)
{
    return FileFault(kind, file.toStdString(), system.toStdString());
}
