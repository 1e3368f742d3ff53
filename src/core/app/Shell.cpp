#include "Shell.h"
#include <QCoreApplication>

static QString Title;
static bool QuitFlag = false;

void SetAppTitle(const QString &title) { Title = title; }
QString AppTitle() { return Title; }

void RequestQuit()
{
    QuitFlag = true;
    // exit() only marks the running event loops to end; control returns here.
    if (QCoreApplication::instance())
        QCoreApplication::exit(0);
}

bool QuitRequested() { return QuitFlag; }
void ResetQuitRequest() { QuitFlag = false; }
