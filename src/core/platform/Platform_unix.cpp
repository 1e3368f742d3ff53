#include "Platform.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringEncoder>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <algorithm>
#include <unistd.h>

void MarkProgramRunning() {}

static bool Convert(const char *from, const char *to, const QByteArray &in, QByteArray &out, const QByteArray &standIn);

// The reason in the character set the C library gives it in, that of the
// locale in force (EUC-JP under ja_JP.eucJP), not taken for UTF-8.
QString SystemReason(int err)
{
    const QByteArray bytes(std::strerror(err));
    const QByteArray charset(::nl_langinfo(CODESET));
    QByteArray utf8;
    if (charset == "UTF-8" || charset == "ANSI_X3.4-1968" || charset.isEmpty() ||
        !Convert(charset.constData(), "UTF-8", bytes, utf8, QByteArrayLiteral("\xEF\xBF\xBD")))
        return QString::fromUtf8(bytes);
    return QString::fromUtf8(utf8);
}

QByteArray MessagesLocale()
{
    // What gettext itself reads: QCoreApplication applied the environment's
    // locale, and where any category named one that is not installed, the
    // C library left every category C.
    const char *name = ::setlocale(LC_MESSAGES, nullptr);
    return name ? QByteArray(name) : QByteArrayLiteral("C");
}

void SetSystemReasonLanguage(bool japanese)
{
    // Before the locale's own language, gettext takes LANGUAGE's, and its
    // "C" stops the search at the English original; the echo helper's
    // environment is empty, so the setting goes no further than this
    // process.
    ::setenv("LANGUAGE", japanese ? "ja" : "C", 1);
}

// The character set of the user's locale, as the environment names it: Qt
// switches the process's own to UTF-8 when it starts, so it is asked of a
// locale made from the environment. The C locale's ASCII is taken as UTF-8,
// as Qt takes it; so is a locale that is not installed.
static const QByteArray &LocaleCharset()
{
    static const QByteArray charset = [] {
        QByteArray name = "UTF-8";
        if (const locale_t l = ::newlocale(LC_CTYPE_MASK, "", locale_t(0))) {
            name = ::nl_langinfo_l(CODESET, l);
            ::freelocale(l);
        }
        if (name == "ANSI_X3.4-1968" || name.isEmpty())
            name = "UTF-8";
        return name;
    }();
    return charset;
}

static bool LocaleIsUtf8()
{
    static const bool utf8 = LocaleCharset().compare("UTF-8", Qt::CaseInsensitive) == 0 ||
                             LocaleCharset().compare("UTF8", Qt::CaseInsensitive) == 0;
    return utf8;
}

// Converts with iconv; a sequence the target cannot take gives the stand-in
// (when there is one) and false.
static bool Convert(const char *from, const char *to, const QByteArray &in, QByteArray &out, const QByteArray &standIn)
{
    out.clear();
    const iconv_t cd = ::iconv_open(to, from);
    if (cd == iconv_t(-1))
        return false;
    bool whole = true;
    char *src = const_cast<char *>(in.constData());
    size_t left = size_t(in.size());
    char buffer[1024];
    for (;;) {
        char *dst = buffer;
        size_t room = sizeof buffer;
        const size_t r = left ? ::iconv(cd, &src, &left, &dst, &room) : ::iconv(cd, nullptr, nullptr, &dst, &room);
        out.append(buffer, dst - buffer);
        if (r != size_t(-1)) {
            if (!left)
                break;
            continue;
        }
        if (errno == E2BIG)
            continue;
        // EILSEQ, or EINVAL at a sequence cut short: one byte (or character) for a stand-in.
        whole = false;
        if (standIn.isNull())
            break;
        out += standIn;
        // From UTF-8 (always whole, made from a QString) a character is skipped, else a byte.
        const uint8_t lead = uint8_t(*src);
        size_t skip = 1;
        if (std::strcmp(from, "UTF-8") == 0)
            skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        skip = std::min(skip, left);
        src += skip;
        left -= skip;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    ::iconv_close(cd);
    return whole;
}

QString FromSystem8Bit(const QByteArray &bytes)
{
    if (LocaleIsUtf8())
        return QString::fromUtf8(bytes);
    QByteArray utf8;
    Convert(LocaleCharset().constData(), "UTF-8", bytes, utf8, QByteArrayLiteral("\xEF\xBF\xBD"));
    return QString::fromUtf8(utf8);
}

bool EncodeSystem8Bit(const QString &text, QByteArray &bytes)
{
    if (LocaleIsUtf8()) {
        QStringEncoder encoder(QStringConverter::Utf8);
        bytes = encoder.encode(text);
        return !encoder.hasError();
    }
    return Convert("UTF-8", LocaleCharset().constData(), text.toUtf8(), bytes, QByteArray());
}

bool OutputIsUtf8() { return LocaleIsUtf8(); }

// The bytes of an argument are the locale's own.
bool ArgumentToSystem8Bit(const QByteArray &argument, QByteArray &bytes)
{
    bytes = argument;
    return true;
}

QList<QByteArray> NativeArguments(int argc, char *argv[])
{
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args << QByteArray(argv[i]);
    return args;
}

bool DesktopLanguageIsJapanese() { return false; }

bool FolderIsWritable(const QString &folder) { return ::access(QFile::encodeName(folder).constData(), W_OK) == 0; }

QString UserSettingsFolder() { return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation); }

bool IsInstalledProgramFolder(const QString &folder)
{
    const QString here = QFileInfo(folder).canonicalFilePath();
    if (here.isEmpty())
        return false;
    // The folder this build was made to be installed in.
    const QString builtFor = QFileInfo(QStringLiteral(SETTINGTOOL_INSTALL_BINDIR)).canonicalFilePath();
    if (!builtFor.isEmpty() && here == builtFor)
        return true;
    // The package manager's: all of /usr but the administrator's /usr/local,
    // and the old root folders.
    const auto under = [&](const char *root) {
        const QString r = QString::fromLatin1(root);
        return here == r || here.startsWith(r + QLatin1Char('/'));
    };
    return (under("/usr") && !under("/usr/local")) || under("/bin") || under("/sbin");
}

const bool EscapeBackslash = true;

bool WriteStandard(int stream, const QString &text, QString &reason)
{
    // In the terminal's own set; what it cannot show comes out as "?".
    QByteArray bytes = text.toUtf8();
    if (!LocaleIsUtf8()) {
        QByteArray converted;
        Convert("UTF-8", LocaleCharset().constData(), bytes, converted, QByteArrayLiteral("?"));
        bytes = converted;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t r = ::write(stream, bytes.constData() + done, size_t(bytes.size() - done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            reason = SystemReason(r < 0 ? errno : EIO);
            return false;
        }
        done += r;
    }
    return true;
}

bool PrepareStandardStreams()
{
    std::signal(SIGPIPE, SIG_IGN);
    bool stdoutClosed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int held = ::open("/dev/null", O_RDWR);
        if (held != fd) // the lowest free number: fd itself
            std::abort();
        if (fd == 1)
            stdoutClosed = true;
    }
    return stdoutClosed;
}
