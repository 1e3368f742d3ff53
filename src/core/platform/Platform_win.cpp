#include "Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringEncoder>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

void MarkProgramRunning()
{
    // Held, never closed: the system lets it go when the process ends. The
    // installer's script (SettingTool.nsi) asks for the same name.
    CreateMutexW(nullptr, FALSE, L"Local\\Mirandol.SettingTool.Running");
}

// 0: the system's own order (the user's language first).
static DWORD ReasonLanguage = 0;

void SetSystemReasonLanguage(bool japanese)
{
    ReasonLanguage =
        japanese ? MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN) : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
}

QString SystemReason(int err)
{
    // In the language asked for where the system has its texts, else in the
    // user's, as the system words it, without the closing full stop and line
    // break that the texts around it supply.
    wchar_t *text = nullptr;
    const auto format = [&](DWORD language) {
        return FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                  FORMAT_MESSAGE_IGNORE_INSERTS,
                              nullptr, DWORD(err), language, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    };
    DWORD n = format(ReasonLanguage);
    if (!n && ReasonLanguage)
        n = format(0);
    QString reason = n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("Error %1").arg(DWORD(err));
    if (text)
        LocalFree(text);
    while (reason.endsWith(QLatin1Char('.')) || reason.endsWith(QChar(0x3002)))
        reason.chop(1);
    return reason;
}

QString FromSystem8Bit(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.constData(), int(bytes.size()), nullptr, 0);
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.constData(), int(bytes.size()), wide.data(), n);
    return QString::fromStdWString(wide);
}

bool OutputIsUtf8() { return true; }

bool EncodeSystem8Bit(const QString &text, QByteArray &bytes)
{
    bytes.clear();
    if (text.isEmpty())
        return true;
    if (GetACP() == CP_UTF8) {
        QStringEncoder encoder(QStringConverter::Utf8);
        bytes = encoder.encode(text);
        return !encoder.hasError();
    }
    const std::wstring wide = text.toStdWString();
    // No best fit ("é" for "e"): a character the code page lacks is refused.
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                                      &usedDefault);
    if (n <= 0 || usedDefault)
        return false;
    bytes.resize(n);
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), bytes.data(), n, nullptr,
                        &usedDefault);
    return !usedDefault;
}

bool ArgumentToSystem8Bit(const QByteArray &argument, QByteArray &bytes)
{
    return ToSystem8Bit(QString::fromUtf8(argument), bytes);
}

QList<QByteArray> NativeArguments(int argc, char *[])
{
    QList<QByteArray> args;
    int n = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide && n == argc) {
        for (int i = 1; i < n; ++i)
            args << QString::fromWCharArray(wide[i]).toUtf8();
    } else {
        // Qt took its own options out of argv: its list of the UTF-16
        // command line has them taken out too.
        const QStringList qt = QCoreApplication::arguments();
        for (qsizetype i = 1; i < qt.size(); ++i)
            args << qt[i].toUtf8();
    }
    if (wide)
        LocalFree(wide);
    return args;
}

// Windows has no locales to install: a LANG set there is a wish, honoured.
QByteArray MessagesLocale()
{
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const QByteArray v = qgetenv(name); !v.isEmpty())
            return v;
    return QByteArray();
}

bool DesktopLanguageIsJapanese() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE; }

bool FolderIsWritable(const QString &folder)
{
    // The folder's rights as the system grants them to this user: a file
    // made and gone at once.
    const std::wstring probe =
        QDir::toNativeSeparators(folder + QStringLiteral("/.SettingTool-%1.probe").arg(GetCurrentProcessId()))
            .toStdWString();
    const HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

QString UserSettingsFolder()
{
    wchar_t *path = nullptr;
    QString folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path)))
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    CoTaskMemFree(path);
    return folder + QStringLiteral("/SettingTool");
}

// Installed per user, into the user's own folder: the INI file beside the
// program is that user's.
bool IsInstalledProgramFolder(const QString &) { return false; }

const bool EscapeBackslash = false;

static HANDLE StandardHandle(int stream)
{
    const DWORD which = stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        // A window program has no console of its own: the one it was
        // started from, if any (SettingTool --help in a console).
        static bool attached = AttachConsole(ATTACH_PARENT_PROCESS);
        if (attached) {
            h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
            SetStdHandle(which, h);
        }
    }
    return h;
}

bool WriteStandard(int stream, const QString &text, QString &reason)
{
    const HANDLE h = StandardHandle(stream);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        reason = SystemReason(ERROR_INVALID_HANDLE);
        return false;
    }
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        // A console shows the text as it is, Japanese included.
        const std::wstring wide = text.toStdWString();
        size_t done = 0;
        while (done < wide.size()) {
            DWORD put = 0;
            if (!WriteConsoleW(h, wide.data() + done, DWORD(wide.size() - done), &put, nullptr) || put == 0) {
                reason = SystemReason(int(GetLastError()));
                return false;
            }
            done += put;
        }
        return true;
    }
    const QByteArray bytes = text.toUtf8();
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD put = 0;
        if (!WriteFile(h, bytes.constData() + done, DWORD(bytes.size() - done), &put, nullptr) || put == 0) {
            const DWORD err =
                put == 0 && GetLastError() == ERROR_SUCCESS ? DWORD(ERROR_HANDLE_DISK_FULL) : GetLastError();
            reason = SystemReason(int(err));
            return false;
        }
        done += put;
    }
    return true;
}

bool PrepareStandardStreams()
{
    // Files opened later never take a standard handle's place here; a
    // closed standard output is simply absent.
    const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    return h == nullptr || h == INVALID_HANDLE_VALUE;
}
