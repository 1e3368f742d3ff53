#pragma once
// The three services every handler shares: the application's title, the plain
// message box and the quit request.
#include <QString>

void SetAppTitle(const QString &title);
QString AppTitle();

// A modal box with the text, an OK button and the application's title as its
// caption. Once a quit has been requested no box is shown any more: the
// program is on its way out. (The desktop, the command-line companion and the
// tests each link their own.)
void ShowMessage(const QString &text);

// Asks the event loop to end; the caller goes on to its own end first.
void RequestQuit();
bool QuitRequested();
// For tests that run several start-ups in one process.
void ResetQuitRequest();
