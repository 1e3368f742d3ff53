#include "ShellGui.h"

#include "AppError.h"
#include "Shell.h"
#include "WindowFont.h"
#include "_SplitML.h"
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QKeyEvent>
#include <QThread>
#include <QWindow>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QAbstractButton>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QRegularExpression>
#include <QTranslator>
#include <exception>

void ShowFirstMLHalves(QWidget *window)
{
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (auto *label = qobject_cast<QLabel *>(w)) {
            label->setProperty("MLSource", label->text());
            label->setText(FirstMLHalf(label->text()));
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            button->setProperty("MLSource", button->text());
            button->setText(FirstMLHalf(button->text()));
        }
    }
}

bool RunModal(QDialog *dialog)
{
    if (QuitRequested())
        return false;
    return dialog->exec() == QDialog::Accepted;
}

void WaitUntilOnScreen(QWidget *window)
{
    QDeadlineTimer deadline(2000);
    while (window->windowHandle() && !window->windowHandle()->isExposed() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    QCoreApplication::processEvents();
}

void RestoreFocus(QWidget *widget)
{
    if (!widget || !widget->isVisible())
        return;
    QWidget *window = widget->window();
    window->raise();
    window->activateWindow();
    widget->setFocus(Qt::OtherFocusReason);
}

// The plain box, the error box and the question differ only by their icon
// and buttons. After a quit request no box shows: the answer is the default.
static QMessageBox::StandardButton ShowBox(QMessageBox::Icon icon, const QString &text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                           QMessageBox::StandardButton byDefault = QMessageBox::Ok)
{
    if (QuitRequested())
        return byDefault;
    const QPointer<QWidget> focus = QApplication::focusWidget();
    // Before the language is known the title is still bilingual: its
    // English half, as the main window shows.
    QMessageBox box(icon, FirstMLHalf(AppTitle()), text, buttons, QApplication::activeWindow());
    box.setDefaultButton(byDefault);
    // Qt names a button by its text without the "&" alone: "はい(Y)".
    for (QAbstractButton *button : box.buttons())
        button->setAccessibleName(WithoutMnemonic(button->text()));
    UseBoxFont(&box, MLType == 1);
    const int answer = box.exec();
    RestoreFocus(focus);
    return buttons.testFlag(QMessageBox::StandardButton(answer)) ? QMessageBox::StandardButton(answer) : byDefault;
}

void ShowMessage(const QString &text) { ShowBox(QMessageBox::NoIcon, text); }

void ShowErrorBox(const QString &text) { ShowBox(QMessageBox::Critical, text); }

void ShowWarningBox(const QString &text) { ShowBox(QMessageBox::Warning, text); }

bool AskYesNo(const QString &text)
{
    return ShowBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

namespace {
// Qt 6.4's Japanese texts lack the file dialog's type column; these few
// stand in, worded as the same file's own "Folder" and "File".
class TFileTypeTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return QString();
        if (qstrcmp(source, "Folder") == 0)
            return QString::fromUtf8("フォルダ");
        if (qstrcmp(source, "File") == 0)
            return QString::fromUtf8("ファイル");
        if (qstrcmp(source, "%1 File") == 0)
            return QString::fromUtf8("%1 ファイル");
        return QString();
    }
};
} // namespace

bool InstallQtTranslation()
{
    static QTranslator *installed = nullptr;
    if (installed || MLType != 1)
        return false;
    auto *t = new QTranslator(qApp);
    if (!t->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(t)) {
        delete t;
        return false;
    }
    installed = t;
    QCoreApplication::installTranslator(new TFileTypeTexts(qApp));
    return true;
}

QString WithoutMnemonic(const QString &caption)
{
    QString text = caption;
    // The Japanese form: the letter in brackets after the words.
    static const QRegularExpression bracketed(QStringLiteral("\\(&[^&]\\)$"));
    text.remove(bracketed);
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i; // "&&" stands for "&"
        out += text[i];
    }
    return out;
}

void KeepMnemonic(QWidget *control, const QString &bilingual)
{
    auto *label = qobject_cast<QLabel *>(control);
    auto *button = qobject_cast<QAbstractButton *>(control);
    const QString shown = label ? label->text() : button ? button->text() : QString();
    if (QKeySequence::mnemonic(shown) != QKeySequence() || !control->window())
        return;
    const QKeySequence key = QKeySequence::mnemonic(FirstMLHalf(bilingual));
    if (key.isEmpty())
        return;
    auto *shortcut = new QShortcut(key, control->window());
    QObject::connect(shortcut, &QShortcut::activated, control, [label, button] {
        if (label && label->buddy())
            label->buddy()->setFocus(Qt::ShortcutFocusReason);
        else if (button)
            ClickAtOnce(button);
    });
}

// Qt presses a button by its mnemonic only 100 ms later (it shows it down
// meanwhile): an Enter within that time would answer before the choice
// was taken. Here the press takes effect at once.
void ClickAtOnce(QAbstractButton *button)
{
    if (!button->isEnabled())
        return;
    if (button->focusPolicy() != Qt::NoFocus)
        button->setFocus(Qt::ShortcutFocusReason);
    button->click();
}

namespace {
class TMnemonicsAtOnce : public QObject {
public:
    using QObject::QObject;
    // (No two controls of these windows share a letter: a mnemonic is never
    // ambiguous.)
    bool eventFilter(QObject *target, QEvent *event) override
    {
        if (event->type() != QEvent::Shortcut)
            return false;
        ClickAtOnce(static_cast<QAbstractButton *>(target));
        return true;
    }
};
} // namespace

void MnemonicsAtOnce(QWidget *window)
{
    auto *filter = new TMnemonicsAtOnce(window);
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>())
        button->installEventFilter(filter);
}

void ShowFatal(const QString &text)
{
    ShowErrorBox(text);
    RequestQuit();
}

void HandleErrors(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const EMissingMarkerError &e) {
        ShowFatal(FaultMessage(e.Fault));
    } catch (const EAppError &e) {
        ShowErrorBox(FaultMessage(e.Fault));
    } catch (const std::exception &e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    }
}

TLatencyTestInput::TLatencyTestInput(QWidget *cancel) : Cancel(cancel) { qApp->installEventFilter(this); }
TLatencyTestInput::~TLatencyTestInput() { qApp->removeEventFilter(this); }

bool TLatencyTestInput::eventFilter(QObject *target, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // The window system's events reach the widgets through their
        // window; the widget's own is the one that counts.
        return target->isWidgetType() && target != Cancel;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // Space and Enter on Cancel press it, as a click does; Esc goes to
        // the window, which presses Cancel. Nothing else is taken.
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool presses = key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (target == Cancel && presses) {
            if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
                if (auto *button = qobject_cast<QAbstractButton *>(Cancel))
                    button->click();
            return true;
        }
        return target->isWidgetType() && key->key() != Qt::Key_Escape;
    }
    case QEvent::Shortcut:
        // Cancel's own mnemonic (Alt+C) presses it; no other control's.
        return target->isWidgetType() && target != Cancel;
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::Wheel:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: return target->isWidgetType();
    default: return false;
    }
}

namespace {
class TAltKeysFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        return (key->modifiers() & Qt::AltModifier) && !(key->modifiers() & Qt::ControlModifier) &&
               !key->text().isEmpty();
    }
};
} // namespace

void AltKeysTypeNothing(const QList<QWidget *> &fields)
{
    for (QWidget *field : fields)
        field->installEventFilter(new TAltKeysFilter(field));
}
