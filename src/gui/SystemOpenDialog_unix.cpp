// Qt's file dialog, or the desktop's through its platform theme, is the one
// shown: neither leaves a window of its own between dialog and main window.
#include "SystemOpenDialog.h"

bool RunSystemOpenDialog(const QFileDialog *, QWidget *, QString &) { return false; }
