#include "ErrorHandler.h"
#include "Shell.h"
#include <QApplication>
#include <QMessageBox>

// The plain box and the error box differ only by their icon.
static void ShowBox(QMessageBox::Icon icon, const QString &text)
{
    if (QuitRequested())
        return;
    QMessageBox box(icon, AppTitle(), text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void ShowMessage(const QString &text)
{
    ShowBox(QMessageBox::NoIcon, text);
}

void ShowErrorBox(const QString &text)
{
    ShowBox(QMessageBox::Critical, text);
}
