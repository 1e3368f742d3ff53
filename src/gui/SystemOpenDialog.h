#pragma once
// The open dialog as the system shows it, where the program shows the
// system's dialog itself (Windows): there Qt would stand a hidden modal
// window of its own between the dialog and the main window, which takes the
// activation back when the dialog closes, and under wine on X leaves the
// keyboard nowhere. Elsewhere, and where native dialogs are turned off,
// Qt's QFileDialog is the one shown.
#include <QString>

class QFileDialog;
class QWidget;

// Shows the system's dialog with the title, folder, name filter and default
// suffix set on settings, modal to owner's window. True: it was shown, and
// chosen is the file (in Qt's spelling, as QFileDialog gives it) or empty
// when cancelled. False: none was shown; show settings itself.
bool RunSystemOpenDialog(const QFileDialog *settings, QWidget *owner, QString &chosen);
