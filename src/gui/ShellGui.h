#pragma once
// The desktop's shell: the message boxes (Shell.h's plain one too, and the
// quit request, in ShellGui.cpp), the general error handler, modal dialogs
// and focus after them, the captions, the input a latency test lets
// through, and Qt's own texts.
#include "_SplitML.h"
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>

class QAbstractButton;
class QDialog;
class QWidget;

// The general error handler: an error that a handler raises ends that handler
// and is shown in a modal error box; the program goes on. A missing marker
// is shown as ShowFatal shows it.
void HandleErrors(const std::function<void()> &handler);
void ShowErrorBox(const QString &text);
// A value refused or a test that could not run: the user's to put right,
// so a warning, not an error of the program's.
void ShowWarningBox(const QString &text);
// A condition the program cannot go on from (a file without the block): the
// text in an error box, as a later open that fails shows it, and the quit
// request. The general handler shows a missing marker so.
void ShowFatal(const QString &text);

// A question with Yes and No, No the default; true: Yes. After a quit
// request it is not asked, and the answer is No.
bool AskYesNo(const QString &text);

// A modal dialog; one that comes after a quit request closes at once, as
// cancelled. True: accepted.
bool RunModal(QDialog *dialog);

// Under a window manager a window is placed only after it was shown: what
// is centred over it waits (briefly) until it is on screen.
void WaitUntilOnScreen(QWidget *window);

// After a modal dialog or box: its owner window active again and the
// keyboard focus back on widget.
void RestoreFocus(QWidget *widget);

// Replaces a label's or button's text by its translated half; once per
// control. A control that shows a stand-in until then keeps its bilingual
// text in the property MLSource.
template <class Control> void SetMLCaption(Control *control)
{
    const QVariant source = control->property("MLSource");
    control->setText(GetMLStr(source.isValid() ? source.toString() : control->text()));
}

// Until the language is known, the labels and buttons of window show the
// English halves of their captions; the bilingual texts wait in MLSource.
void ShowFirstMLHalves(QWidget *window);

// A caption as it reads, without its mnemonic mark ("&Apply", "適用(&A)"):
// what a screen reader names.
QString WithoutMnemonic(const QString &caption);

// Where a translated caption has no room for its mark (a fixed window),
// Alt and the English caption's letter still does what the mark would:
// the keyboard into a label's buddy, or the button pressed.
void KeepMnemonic(QWidget *control, const QString &bilingual);

// A button's mnemonic presses it at once, not after Qt's pause, so that
// a key right after it (Enter) finds the choice made: for the buttons of
// window, and for KeepMnemonic's.
void MnemonicsAtOnce(QWidget *window);
void ClickAtOnce(QAbstractButton *button);

// A key pressed with Alt held (and not Ctrl, which AltGr brings on Windows)
// is a mnemonic or nothing: it types no letter into these fields, also
// where its button is disabled or no caption has that letter.
void AltKeysTypeNothing(const QList<QWidget *> &fields);

// With Japanese in force, Qt's own texts (the file dialog, the boxes'
// standard buttons) in Japanese too; English needs nothing. Once per run:
// true when it was installed now.
bool InstallQtTranslation();

// While a latency test runs, the program takes only what ends it (the
// Cancel button, Esc, the close box) and paints itself: nothing else it
// could start (a second test, Apply, a menu, a drag) may block inside the
// test and be counted in the time it measures. For as long as it lives.
class TLatencyTestInput : public QObject {
public:
    explicit TLatencyTestInput(QWidget *cancel);
    ~TLatencyTestInput() override;

protected:
    bool eventFilter(QObject *target, QEvent *event) override;

private:
    QWidget *Cancel;
};
