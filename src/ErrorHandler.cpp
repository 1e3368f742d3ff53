/*
 * Runs a handler and turns an EAppError or std::exception into a modal error box, skipped once
 * QuitRequested() is true; anything else thrown passes on to the caller.
 */
#include "ErrorHandler.h"
#include "AppError.h"
#include "Shell.h"
#include <QApplication>
#include <QMessageBox>
#include <exception>

void ShowErrorBox(const QString &text)
{
    if (QuitRequested())
        return;
    QMessageBox box(QMessageBox::Critical, AppTitle(), text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void HandleErrors(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const EAppError &e) {
        ShowErrorBox(e.Message);
    } catch (const std::exception &e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    }
}
