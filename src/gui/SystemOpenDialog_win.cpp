// The common item dialog, owned by the main window itself: when it closes,
// the system hands the activation straight back to its owner.
#include "SystemOpenDialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QRegularExpression>
#include <shobjidl.h>
#include <windows.h>

namespace {
// One reference, released on every way out.
template <class T> struct TComRef {
    T *P = nullptr;
    ~TComRef()
    {
        if (P)
            P->Release();
    }
    T **operator&() { return &P; }
    T *operator->() const { return P; }
};
} // namespace

// "NDSROM Files (*.nds *.NDS)" gives "*.nds;*.NDS", as the system wants it.
static std::wstring Patterns(const QString &filter)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\(([^()]*)\\)\\s*$")).match(filter);
    const QString patterns = m.hasMatch() ? m.captured(1).simplified() : QStringLiteral("*");
    return patterns.split(QLatin1Char(' ')).join(QLatin1Char(';')).toStdWString();
}

bool RunSystemOpenDialog(const QFileDialog *settings, QWidget *owner, QString &chosen)
{
    if (QGuiApplication::platformName() != QLatin1String("windows") ||
        QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs) ||
        settings->testOption(QFileDialog::DontUseNativeDialog))
        return false;
    TComRef<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog))))
        return false;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // A typed name of a file that does not exist is taken, as Qt's dialog
    // takes it: opening it then says what is wrong with it.
    dialog->SetOptions((options | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST) & ~FOS_FILEMUSTEXIST);
    dialog->SetTitle(settings->windowTitle().toStdWString().c_str());
    const QString filter = settings->nameFilters().value(0);
    const std::wstring name = filter.toStdWString(), patterns = Patterns(filter);
    const COMDLG_FILTERSPEC type{name.c_str(), patterns.c_str()};
    if (!filter.isEmpty())
        dialog->SetFileTypes(1, &type);
    if (!settings->defaultSuffix().isEmpty())
        dialog->SetDefaultExtension(settings->defaultSuffix().toStdWString().c_str());
    TComRef<IShellItem> folder;
    const std::wstring folderPath = QDir::toNativeSeparators(settings->directory().absolutePath()).toStdWString();
    if (SUCCEEDED(SHCreateItemFromParsingName(folderPath.c_str(), nullptr, IID_PPV_ARGS(&folder))))
        dialog->SetFolder(folder.P);

    chosen.clear();
    const HRESULT shown = dialog->Show(reinterpret_cast<HWND>(owner->window()->winId()));
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return true;
    if (FAILED(shown))
        return false;
    TComRef<IShellItem> result;
    PWSTR path = nullptr;
    if (SUCCEEDED(dialog->GetResult(&result)) && SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        chosen = QDir::fromNativeSeparators(QString::fromWCharArray(path));
        CoTaskMemFree(path);
    }
    return true;
}
