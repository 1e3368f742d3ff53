#pragma once
#include <QString>
#include <functional>

// The general error handler: an error that a handler raises ends that handler
// and is shown in a modal error box; the program goes on.
void HandleErrors(const std::function<void()> &handler);
void ShowErrorBox(const QString &text);
