// The message box of the core tests: it records what would have been shown.
#include "RecordingShell.h"
#include "Shell.h"

QStringList ShownMessages;

void ShowMessage(const QString &text)
{
    if (QuitRequested())
        return;
    ShownMessages << text;
}
