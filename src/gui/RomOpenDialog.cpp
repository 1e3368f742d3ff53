/*
 * Finds a ROM path for the main window, from a file dialog or from files dropped on it. The dialog
 * path tries the system's dialog first, falls back to Qt's, and remembers the folder only once a
 * file is settled. The drop path is an event filter that judges drags and drops by one list of
 * local .nds files, so what the pointer promises is what a drop delivers.
 */
#include "RomOpenDialog.h"

#include "IniFile.h"
#include "Shell.h"
#include "ShellGui.h"
#include "SystemOpenDialog.h"
#include "WindowFont.h"
#include "_SplitML.h"

#include <QApplication>
#include <QCompleter>
#include <QAbstractItemView>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

QFileDialog *CreateRomOpenDialog(QWidget *parent)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("NDSROMOpenDlg"));
    // The system's own dialog where the platform provides one (Windows, a
    // desktop's platform theme), Qt's otherwise; both take a typed name of a
    // file that does not exist.
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::AnyFile);
    // A typed name without a suffix gets this one: "game" comes back as "game.nds".
    dialog->setDefaultSuffix(QStringLiteral("nds"));
    dialog->setNameFilter(QStringLiteral("NDSROM Files (*.nds)"));
    UseWindowFont(dialog);
    return dialog;
}

// A popup that a dialog leaves mapped (the file name completer's list)
// would hold the pointer and the keyboard.
static void CloseLeftoverPopups(QWidget *dialog)
{
    for (QCompleter *c : dialog->findChildren<QCompleter *>())
        if (c->popup())
            c->popup()->hide();
    // A popup that refuses to close stays the active one, so without the break this loop would
    // never end.
    while (QWidget *popup = QApplication::activePopupWidget())
        if (!popup->close())
            break;
}

bool ChooseRomFile(QFileDialog *dialog, QWidget *owner, QString &chosen)
{
    dialog->setWindowTitle(GetMLStr(QStringLiteral(
        "Choose the NDSROM file that changes the setting.|設定を変更するNDSROMファイルを選択してください。")));
    const QString lastFolder = LoadLastFolder();
    // A remembered folder that is gone since is passed over, and the dialog keeps its own.
    if (!lastFolder.isEmpty() && QFileInfo(lastFolder).isDir())
        dialog->setDirectory(lastFolder);
    chosen.clear();
    // True from the system dialog settles the matter, with chosen left empty for a cancel; false
    // brings up Qt's dialog.
    if (!QuitRequested() && !RunSystemOpenDialog(dialog, owner, chosen)) {
        if (RunModal(dialog) && !dialog->selectedFiles().isEmpty())
            chosen = dialog->selectedFiles().first();
        CloseLeftoverPopups(dialog);
    }
    if (chosen.isEmpty() || QuitRequested())
        return false;
    SaveLastFolder(QFileInfo(chosen).absolutePath());
    return true;
}

QStringList DroppedRoms(const QMimeData *data)
{
    QStringList roms;
    if (!data || !data->hasUrls())
        return roms;
    // Web addresses and other file types drop out, the order stays, and "GAME.NDS" counts too.
    for (const QUrl &url : data->urls())
        if (url.isLocalFile() && url.toLocalFile().endsWith(QLatin1String(".nds"), Qt::CaseInsensitive))
            roms << url.toLocalFile();
    return roms;
}

TRomDropTarget::TRomDropTarget(QWidget *window, const QList<QWidget *> &fields,
                               std::function<void(const QStringList &)> open)
    : QObject(window), Open(std::move(open))
{
    window->setAcceptDrops(true);
    window->installEventFilter(this);
    // A text field takes drops itself and would insert the file's address as text, so the filter
    // must see its events first.
    for (QWidget *field : fields)
        field->installEventFilter(this);
}

bool TRomDropTarget::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!drag->mimeData()->hasUrls())
            break;
        if (!DroppedRoms(drag->mimeData()).isEmpty())
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!drop->mimeData()->hasUrls())
            break;
        const QStringList roms = DroppedRoms(drop->mimeData());
        if (roms.isEmpty()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // The list is copied because the mime data may not outlive the drop.
        QTimer::singleShot(0, this, [this, roms] { Open(roms); });
        return true;
    }
    default: break;
    }
    return QObject::eventFilter(watched, event);
}
