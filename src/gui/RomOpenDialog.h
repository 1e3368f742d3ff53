#pragma once
// How the main window comes to a ROM besides its command line: the open
// dialog (set up in the language in force, the system's own where the
// program shows that itself, no popup left behind, opening in the folder
// chosen last) and .nds files dropped onto the window.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QFileDialog;
class QMimeData;
class QWidget;

// Made again after Qt's own texts change: the dialog takes them when it is built.
QFileDialog *CreateRomOpenDialog(QWidget *parent);
// Shows the dialog modal to owner. True: chosen is the file (in Qt's
// spelling), and its folder is remembered for next time. False: cancelled,
// or the quit was requested meanwhile.
bool ChooseRomFile(QFileDialog *dialog, QWidget *owner, QString &chosen);

// The .nds files of a drag, as local paths.
QStringList DroppedRoms(const QMimeData *data);

// Takes drops of .nds files onto a window and its fields, and hands them to open() after the drop has ended (so that a
// message it shows does not hold the drag source). A file or address
// dragged onto a field is never the field's text.
class TRomDropTarget : public QObject {
public:
    TRomDropTarget(QWidget *window, const QList<QWidget *> &fields, std::function<void(const QStringList &)> open);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void(const QStringList &)> Open;
};
