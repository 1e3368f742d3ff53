#include "ErrorHandler.h"
#include "Shell.h"
#include "WindowFont.h"
#include "_SplitML.h"
#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTranslator>

void RestoreFocus(QWidget *widget)
{
    if (!widget || !widget->isVisible())
        return;
    QWidget *window = widget->window();
    window->raise();
    window->activateWindow();
    widget->setFocus(Qt::OtherFocusReason);
}

// The plain box and the error box differ only by their icon.
static void ShowBox(QMessageBox::Icon icon, const QString &text)
{
    if (QuitRequested())
        return;
    const QPointer<QWidget> focus = QApplication::focusWidget();
    QMessageBox box(icon, AppTitle(), text, QMessageBox::Ok, QApplication::activeWindow());
    UseWindowFont(&box);
    box.exec();
    RestoreFocus(focus);
}

void ShowMessage(const QString &text)
{
    ShowBox(QMessageBox::NoIcon, text);
}

void ShowErrorBox(const QString &text)
{
    ShowBox(QMessageBox::Critical, text);
}

void InstallQtTranslation()
{
    static QTranslator *installed = nullptr;
    if (installed || MLType != 1)
        return;
    auto *t = new QTranslator(qApp);
    if (t->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(t))
        installed = t;
    else
        delete t;
}
