#include "Accessibility.h"

#include <QAccessibleWidget>
#include <QProgressBar>

namespace {
const char BusyProperty[] = "settingtoolBusy";

// Qt's own interface for a progress bar cannot be extended from outside
// Qt; this one tells the same value and range (what a screen reader
// reads of a bar), and busy.
class TProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TProgressAccessible(QProgressBar *bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.busy = widget()->property(BusyProperty).toBool();
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QVariant currentValue() const override { return Bar()->value(); }
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return Bar()->maximum(); }
    QVariant minimumValue() const override { return Bar()->minimum(); }
    QVariant minimumStepSize() const override { return 0; }

private:
    QProgressBar *Bar() const { return static_cast<QProgressBar *>(widget()); }
};

// Asked with each class name of an object, its own first.
QAccessibleInterface *Interface(const QString &className, QObject *object)
{
    if (!object->isWidgetType()) // Qt asks for no null object
        return nullptr;
    auto *w = static_cast<QWidget *>(object);
    if (className == QLatin1String("TMain"))
        return new QAccessibleWidget(w, QAccessible::Window);
    if (className == QLatin1String("QMessageBox"))
        return new QAccessibleWidget(w, QAccessible::AlertMessage);
    if (className == QLatin1String("QProgressBar"))
        return new TProgressAccessible(static_cast<QProgressBar *>(w));
    return nullptr;
}
} // namespace

// Each window may ask: Qt keeps a factory once however often it is given.
void InstallAccessibility() { QAccessible::installFactory(Interface); }

// Read as the bar's state when a reader asks: Qt's bridges of this version
// (AT-SPI, UI Automation) pass on no change of busy, so an event would
// reach no one.
void SetBusyForScreenReaders(QProgressBar *bar, bool busy) { bar->setProperty(BusyProperty, busy); }
