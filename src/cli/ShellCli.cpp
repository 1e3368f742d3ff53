// The command-line companion's message box: nothing is shown; the last
// message is kept for the one line the program prints on failure.
#include "Shell.h"

QString LastShownMessage;

void ShowMessage(const QString &text)
{
    LastShownMessage = text;
}
