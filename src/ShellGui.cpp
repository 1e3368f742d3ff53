/*
 * Shows a message in a modal box, unless QuitRequested() is already true.
 */
#include "Shell.h"
#include <QApplication>
#include <QMessageBox>

void ShowMessage(const QString &text)
{
    if (QuitRequested())
        return;
    QMessageBox box(QMessageBox::NoIcon, AppTitle(), text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}
