// The command-line companion's message box: its text on standard error, as
// the program's other messages go.
#include "Platform.h"
#include "Shell.h"

void ShowMessage(const QString &text)
{
    QString ignored;
    WriteStandard(2, QStringLiteral("ndsnetset: ") + text + QLatin1Char('\n'), ignored);
}
