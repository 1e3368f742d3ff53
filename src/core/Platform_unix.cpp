/*
 * The Unix side of the platform layer: text to and from the locale's 8-bit encoding, folder
 * questions, and output on the standard streams. PrepareStandardStreams should run before other
 * files are opened and before WriteStandard, which relies on broken pipes coming back as errors.
 */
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
#include <unistd.h>

QString FromSystem8Bit(const QByteArray &bytes) { return QString::fromLocal8Bit(bytes); }

bool ToSystem8Bit(const QString &text, QByteArray &bytes)
{
    // The bytes are filled in even when a character did not fit, so the caller must look at the
    // result before using them.
    QStringEncoder encoder(QStringConverter::System);
    bytes = encoder.encode(text);
    return !encoder.hasError();
}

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

bool FolderIsWritable(const QString &folder)
{
    return ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

QString UserSettingsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

bool IsInstalledProgramFolder(const QString &folder)
{
    // Links are resolved first, so where /bin is a link to /usr/bin it is judged as the latter. A
    // folder that does not exist gives an empty path.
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
        // The added slash keeps a sibling such as /usrdata from counting as part of /usr.
        return here == r || here.startsWith(r + QLatin1Char('/'));
    };
    return (under("/usr") && !under("/usr/local")) || under("/bin") || under("/sbin");
}

const bool EscapeBackslash = true;

bool WriteStandard(int stream, const QString &text, QString &reason)
{
    const QByteArray bytes = text.toLocal8Bit();
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes; the loop goes on from there, and simply tries
        // again after a signal.
        const ssize_t r = ::write(stream, bytes.constData() + done, size_t(bytes.size() - done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            // A write of zero bytes sets no errno, so a general I/O error stands in for it.
            reason = QString::fromLocal8Bit(std::strerror(r < 0 ? errno : EIO));
            return false;
        }
        done += r;
    }
    return true;
}

bool PrepareStandardStreams()
{
    // Without this, writing to a pipe whose reader has gone would end the program instead of
    // failing with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    bool stdoutClosed = false;
    // A closed standard stream is filled with /dev/null, or the next file opened would take its
    // number and receive the program's output. Going upwards matters: with all lower numbers in
    // use, open returns fd itself.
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
