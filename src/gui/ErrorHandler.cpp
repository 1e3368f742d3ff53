#include "ErrorHandler.h"
#include "AppError.h"
#include <exception>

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
