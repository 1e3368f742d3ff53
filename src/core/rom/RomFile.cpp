/*
 * Carries the part of ROM file access that is the same on each system: it repeats partial reads
 * and writes, turns system error codes into EFileError and undoes a block write that failed. The
 * Native calls only report codes; the methods here decide what to raise. They share one open
 * handle, and a failed read, size query or block write closes it before raising.
 */
#include "RomFile.h"
#include "AppError.h"
#include "Platform.h"
#include "_SplitML.h"

QString ExtendedLengthPath(const QString &fullPath)
{
    // Tested first because the share test below matches these prefixes too: \\?\C:\a would become
    // \\?\UNC\?\C:\a.
    if (fullPath.startsWith(QLatin1String("\\\\?\\")) || fullPath.startsWith(QLatin1String("\\\\.\\")))
        return fullPath;
    if (fullPath.startsWith(QLatin1String("\\\\")))
        return QStringLiteral("\\\\?\\UNC\\") + fullPath.mid(2);
    // C:a, relative to the drive's current folder, and C:/a fail this test and come back
    // unchanged.
    if (fullPath.size() >= 3 && fullPath[0].isLetter() && fullPath[0].unicode() < 0x80 &&
        fullPath[1] == QLatin1Char(':') && fullPath[2] == QLatin1Char('\\'))
        return QStringLiteral("\\\\?\\") + fullPath;
    return fullPath;
}

TRomFile::TRomFile(const QByteArray &nativePath, const QString &displayName, TAccess access)
    : Path(nativePath), DisplayName(displayName)
{
    OpenNative(nativePath, access);
}

TRomFile::~TRomFile()
{
    int ignored;
    if (IsOpen())
        NativeClose(ignored);
}

// Closes before raising, which matters during the open: the destructor does not run for a
// constructor that throws, so the handle would leak.
void TRomFile::Fail(TFaultKind kind, int err)
{
    int ignored;
    NativeClose(ignored);
    throw EFileError(FileFault(kind, DisplayName, SystemReason(err)));
}

int64_t TRomFile::Size()
{
    int64_t size = 0;
    int err = 0;
    if (!NativeSize(size, err))
        Fail(fkFileRead, err);
    return size;
}

size_t TRomFile::ReadSome(int64_t offset, uint8_t *buffer, size_t n)
{
    size_t done = 0;
    int err = 0;
    if (!TryReadSome(offset, buffer, n, done, err))
        FailRead(err);
    return done;
}

bool TRomFile::TryReadSome(int64_t offset, uint8_t *buffer, size_t n, size_t &done, int &err)
{
    return NativeRead(offset, buffer, n, done, err);
}

void TRomFile::FailRead(int err) { Fail(fkFileRead, err); }

QByteArray TRomFile::ReadAt(int64_t offset, int n)
{
    QByteArray buffer(n, '\0');
    qsizetype done = 0;
    // One read may bring less than asked, so only a read of 0 bytes counts as the end.
    while (done < n) {
        const size_t r = ReadSome(offset + done, reinterpret_cast<uint8_t *>(buffer.data()) + done, size_t(n - done));
        if (r == 0)
            break;
        done += qsizetype(r);
    }
    buffer.truncate(done);
    return buffer;
}

bool TRomFile::WriteAll(const QByteArray &bytes, int64_t offset, int &err)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        size_t moved = 0;
        if (!NativeWrite(offset + done, reinterpret_cast<const uint8_t *>(bytes.constData()) + done,
                         size_t(bytes.size() - done), moved, err))
            return false;
        if (moved == 0) {
            // No room and no error: what a full disk answers to a write it cannot take whole.
            err = DiskFullError;
            return false;
        }
        done += qsizetype(moved);
    }
    return true;
}

bool TRomFile::WriteAndFlush(const QByteArray &bytes, int64_t offset, int &err)
{
    return WriteAll(bytes, offset, err) && NativeFlush(err);
}

void TRomFile::WriteBlock(int64_t offset, const QByteArray &block, const QByteArray &asRead)
{
    // The size through this open file, right before the write: a file cut
    // meanwhile is never extended.
    int64_t size = 0;
    int err = 0;
    if (!NativeSize(size, err))
        Fail(fkFileWrite, err);
    // In a file of 1000 bytes, 100 bytes at 900 just fit and 101 are refused. Nothing is written
    // yet, so the file stays open.
    if (offset + block.size() > size) {
        TFault past = FileFault(fkPastTheEnd, DisplayName);
        past.Offset = offset;
        past.FileSize = size;
        throw EFileError(past);
    }

    if (WriteAndFlush(block, offset, err))
        return;
    TFault fault = FileFault(fkWriteRestored, DisplayName, SystemReason(err));
    int restoreErr = 0;
    // A failed flush leads here too, since the new bytes may already be in the file. asRead must
    // be as long as the block, or the block's tail stays.
    if (!WriteAndFlush(asRead, offset, restoreErr)) {
        fault.Kind = fkWriteDamaged;
        fault.RestoreSystem = SystemReason(restoreErr).toStdString();
        fault.Offset = offset;
    }
    int ignored;
    NativeClose(ignored);
    throw EFileError(fault);
}

void TRomFile::Close()
{
    int err = 0;
    // NativeClose forgets the handle even when it fails, so neither a second Close nor the
    // destructor closes it again.
    if (IsOpen() && !NativeClose(err))
        throw EFileError(FileFault(fkFileClose, DisplayName, SystemReason(err)));
}
