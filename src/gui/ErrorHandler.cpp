/*
 * Runs a handler and shows what it throws as a message: a missing marker also requests the quit,
 * while anything not caught here passes through.
 */
#include "ErrorHandler.h"
#include "AppError.h"
#include "Shell.h"
#include <exception>

void ShowFatal(const QString &text)
{
    ShowMessage(text);
    RequestQuit();
}

void HandleErrors(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const EMissingMarkerError &e) {
        ShowFatal(e.Message);
    } catch (const EAppError &e) {
        ShowErrorBox(e.Message);
    } catch (const std::exception &e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    }
}
