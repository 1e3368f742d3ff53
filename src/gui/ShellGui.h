#pragma once
// The desktop's shell: the message boxes (Shell.h's plain one too, and the
// quit request, in ShellGui.cpp), the general error handler, focus after a
// dialog and Qt's own texts.
#include <QString>
#include <functional>

class QWidget;

// The general error handler: an error that a handler raises ends that handler
// and is shown in a modal error box; the program goes on. A missing marker
// is shown as ShowFatal shows it.
void HandleErrors(const std::function<void()> &handler);
void ShowErrorBox(const QString &text);
// A condition the program cannot go on from (a file without the block): the
// text in a plain box, and the quit request. The general handler shows a
// missing marker so.
void ShowFatal(const QString &text);

// After a modal dialog or box: its owner window active again and the
// keyboard focus back on widget.
void RestoreFocus(QWidget *widget);

// A caption as it reads, without its mnemonic mark ("&Apply", "適用(&A)"):
// what a screen reader names.
QString WithoutMnemonic(const QString &caption);

// Where a translated caption has no room for its mark (a fixed window),
// Alt and the English caption's letter still does what the mark would:
// the keyboard into a label's buddy, or the button pressed.
void KeepMnemonic(QWidget *control, const QString &bilingual);

// With Japanese in force, Qt's own texts (the file dialog, the boxes'
// standard buttons) in Japanese too; English needs nothing. Once per run:
// true when it was installed now.
bool InstallQtTranslation();
