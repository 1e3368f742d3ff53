// The file access on Linux: descriptors, flock, pread/pwrite, fsync.
#include "RomFile.h"
#include "AppError.h"
#include "Platform.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const int DiskFullError = ENOSPC;

bool TRomFile::IsOpen() const { return Handle >= 0; }

void TRomFile::OpenNative(const QByteArray &nativePath, TAccess access)
{
    // O_NONBLOCK so that opening a FIFO or a device never waits; it is
    // dropped again once the file is known to be a regular one (F_SETFL
    // leaves the access mode as it is).
    const int mode = access == ForWriting ? O_RDWR : O_RDONLY;
    int fd;
    do
        fd = ::open(nativePath.constData(), mode | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EISDIR)
            throw EFileError(FileFault(fkNotRegular, DisplayName));
        throw EFileError(FileFault(fkFileOpen, DisplayName, SystemReason(errno)));
    }
    Handle = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        Fail(fkFileOpen, errno);
    if (!S_ISREG(st.st_mode)) {
        int ignored;
        NativeClose(ignored);
        throw EFileError(FileFault(fkNotRegular, DisplayName));
    }
    OpenIdentity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    OpenPermissions = uint32_t(st.st_mode & 07777);
    ::fcntl(fd, F_SETFL, 0);
    if (::flock(fd, (access == ForWriting ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            int ignored;
            NativeClose(ignored);
            throw EFileError(FileFault(fkInUse, DisplayName));
        }
        Fail(fkFileOpen, errno);
    }
    // A file that one read takes whole gains nothing from read-ahead.
    if (st.st_size > (off_t(1) << 20))
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool TRomFile::NativeSize(int64_t &size, int &err)
{
    struct stat st;
    if (::fstat(int(Handle), &st) != 0) {
        err = errno;
        return false;
    }
    size = st.st_size;
    return true;
}

// One pread or pwrite, again when a signal cut it short before it moved anything.
template <class Call> static bool Retried(Call call, size_t &done, int &err)
{
    for (;;) {
        const ssize_t r = call();
        if (r >= 0) {
            done = size_t(r);
            return true;
        }
        if (errno != EINTR) {
            err = errno;
            return false;
        }
    }
}

bool TRomFile::NativeRead(int64_t offset, uint8_t *buffer, size_t n, size_t &done, int &err)
{
    return Retried([&] { return ::pread(int(Handle), buffer, n, off_t(offset)); }, done, err);
}

bool TRomFile::NativeWrite(int64_t offset, const uint8_t *bytes, size_t n, size_t &done, int &err)
{
    return Retried([&] { return ::pwrite(int(Handle), bytes, n, off_t(offset)); }, done, err);
}

bool TRomFile::NativeFlush(int &err)
{
    if (::fsync(int(Handle)) == 0)
        return true;
    err = errno;
    return false;
}

bool TRomFile::NativeClose(int &err)
{
    const int fd = int(Handle);
    Handle = -1;
    if (fd < 0 || ::close(fd) == 0)
        return true;
    err = errno;
    return false;
}

// pread places each read itself: two at once on one descriptor are fine.
size_t ScanReadLanes() { return 2; }

QByteArray AbsoluteNativePath(const QByteArray &path)
{
    if (path.startsWith('/'))
        return path;
    return QFile::encodeName(QFileInfo(QStringLiteral(".")).absoluteFilePath()) + '/' + path;
}

// In the locale's set, as the terminal that shows it reads names (ls
// shows them so): a name in EUC-JP under an EUC-JP locale reads as itself.
QString DisplayPath(const QByteArray &nativePath) { return FromSystem8Bit(nativePath); }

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
        throw EFileError(FileFault(fkAmbiguous, path));
    const QByteArray name = found.isEmpty() ? QFile::encodeName(info.fileName()) : found.first();
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

bool PathIdentity(const QByteArray &nativePath, TFileIdentity &identity)
{
    struct stat st;
    if (::stat(nativePath.constData(), &st) != 0)
        return false;
    identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}
