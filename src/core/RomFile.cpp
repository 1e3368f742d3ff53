#include "RomFile.h"
#include "AppError.h"
#include "MarkerScan.h"
#include "_SplitML.h"

#include <cerrno>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static const char OpenError[] = "Cannot open file \"%1\". %2.|ファイル\"%1\"を開けません。%2。";
static const char NotRegular[] = "Cannot open file \"%1\". It is not a regular file.|ファイル\"%1\"を開けません。通常のファイルではありません。";
static const char InUse[] = "Cannot open file \"%1\". It is in use by another process.|ファイル\"%1\"を開けません。ほかのプロセスが使用中です。";
const char FileReadErrorText[] = "Cannot read file \"%1\". %2.|ファイル\"%1\"を読み込めません。%2。";
static const char WriteError[] = "Cannot write file \"%1\". %2.|ファイル\"%1\"に書き込めません。%2。";
static const char PastTheEnd[] = "Cannot write file \"%1\". The block at offset %2 would reach past the end of the file (%3 bytes); nothing was written."
                                 "|ファイル\"%1\"に書き込めません。オフセット%2の設定ブロックがファイルの終わり（%3バイト）を越えます。何も書き込んでいません。";
static const char PutBack[] = " The block as it was read was put back.| 読み込んだときの設定ブロックを書き戻しました。";
static const char NotPutBack[] = " Putting back the block as it was read failed too (%1); the block at offset %2 may be damaged."
                                 "| 読み込んだときの設定ブロックの書き戻しにも失敗しました（%1）。オフセット%2の設定ブロックは壊れているかもしれません。";
static const char CloseError[] = "Cannot close file \"%1\". %2. The new setting had been written and flushed to disk."
                                 "|ファイル\"%1\"を閉じられません。%2。新しい設定は書き込んでディスクに反映済みです。";

QString SystemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QString FileErrorText(const char *bilingualFormat, const QString &file, const QString &reason)
{
    const QString format = GetMLStr(QString::fromUtf8(bilingualFormat));
    return reason.isNull() ? format.arg(file) : format.arg(file, reason);
}

TRomFile::TRomFile(const QByteArray &nativePath, const QString &displayName, TAccess access)
    : DisplayName(displayName)
{
    // O_NONBLOCK so that opening a FIFO or a device never waits; it is
    // dropped again once the file is known to be a regular one.
    const int mode = access == ForWriting ? O_RDWR : O_RDONLY;
    do
        Fd = ::open(nativePath.constData(), mode | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (Fd < 0 && errno == EINTR);
    if (Fd < 0) {
        if (errno == EISDIR)
            throw EFileError(FileErrorText(NotRegular, DisplayName));
        throw EFileError(FileErrorText(OpenError, DisplayName, SystemReason(errno)));
    }
    struct stat st;
    if (::fstat(Fd, &st) != 0)
        Fail(OpenError, errno);
    if (!S_ISREG(st.st_mode)) {
        ::close(Fd);
        Fd = -1;
        throw EFileError(FileErrorText(NotRegular, DisplayName));
    }
    ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
    if (::flock(Fd, (access == ForWriting ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            ::close(Fd);
            Fd = -1;
            throw EFileError(FileErrorText(InUse, DisplayName));
        }
        Fail(OpenError, errno);
    }
}

TRomFile::~TRomFile()
{
    if (Fd >= 0)
        ::close(Fd);
}

void TRomFile::Fail(const char *bilingualFormat, int err)
{
    ::close(Fd);
    Fd = -1;
    throw EFileError(FileErrorText(bilingualFormat, DisplayName, SystemReason(err)));
}

int64_t TRomFile::FindMarker()
{
    if (Marker == -2) {
        ::posix_fadvise(Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        Marker = ScanForMarker(Fd, DisplayName);
    }
    return Marker;
}

QByteArray TRomFile::ReadAt(int64_t offset, int n)
{
    QByteArray buffer(n, '\0');
    qsizetype done = 0;
    while (done < n) {
        const ssize_t r = ::pread(Fd, buffer.data() + done, size_t(n - done), off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            Fail(FileReadErrorText, errno);
        }
        if (r == 0)
            break;
        done += r;
    }
    buffer.truncate(done);
    return buffer;
}

bool TRomFile::WriteAll(const QByteArray &bytes, int64_t offset, int &err)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t r = ::pwrite(Fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        if (r == 0) {
            // No room and no error: what a full disk answers to a write it cannot take whole.
            err = ENOSPC;
            return false;
        }
        done += r;
    }
    return true;
}

void TRomFile::WriteBlock(int64_t offset, const QByteArray &block, const QByteArray &asRead)
{
    // The size through this descriptor, right before the write: a file cut
    // meanwhile is never extended.
    struct stat st;
    if (::fstat(Fd, &st) != 0)
        Fail(WriteError, errno);
    if (offset + block.size() > st.st_size)
        throw EFileError(GetMLStr(QString::fromUtf8(PastTheEnd)).arg(DisplayName, QString::number(offset), QString::number(qint64(st.st_size))));

    int err = 0;
    if (WriteAll(block, offset, err) && ::fsync(Fd) == 0)
        return;
    if (err == 0)
        err = errno;
    QString message = FileErrorText(WriteError, DisplayName, SystemReason(err));
    int restoreErr = 0;
    if (WriteAll(asRead, offset, restoreErr) && ::fsync(Fd) == 0)
        message += GetMLStr(QString::fromUtf8(PutBack));
    else
        message += GetMLStr(QString::fromUtf8(NotPutBack)).arg(SystemReason(restoreErr ? restoreErr : errno), QString::number(offset));
    ::close(Fd);
    Fd = -1;
    throw EFileError(message);
}

void TRomFile::Close()
{
    const int fd = Fd;
    Fd = -1;
    if (fd >= 0 && ::close(fd) != 0)
        throw EFileError(FileErrorText(CloseError, DisplayName, SystemReason(errno)));
}

static const char Ambiguous[] = "Cannot open file \"%1\". More than one file in its folder has this name as it is shown; rename one of them."
                                "|ファイル\"%1\"を開けません。フォルダ内に、表示上この名前になるファイルが複数あります。どれかの名前を変えてください。";

QByteArray NativePath(const QString &path)
{
    if (!path.contains(QChar::ReplacementCharacter))
        return QFile::encodeName(path);
    // Each stand-in was some byte the locale could not read: the folder is
    // asked for the entry whose name reads like this one.
    const QFileInfo info(path);
    const QString parent = info.path();
    const QByteArray folder = parent == path ? QFile::encodeName(parent) : NativePath(parent);
    QList<QByteArray> found;
    if (DIR *d = ::opendir(folder.constData())) {
        while (const dirent *e = ::readdir(d))
            if (QFile::decodeName(e->d_name) == info.fileName())
                found << QByteArray(e->d_name);
        ::closedir(d);
    }
    if (found.size() > 1)
        throw EFileError(FileErrorText(Ambiguous, path));
    const QByteArray name = found.isEmpty() ? QFile::encodeName(info.fileName()) : found.first();
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}
