/*
 * Wraps one open file in offset-based reads and writes that raise EFileError with a bilingual
 * text. The Native calls do the system work and hand back an error number; the methods here add
 * the loops for partial transfers, the messages and the clean-up. WriteBlock is the one path that
 * changes a file, and it tries to restore the old bytes when it fails. Close comes after it, to
 * report what the destructor cannot.
 */
#include "RomFile.h"
#include "AppError.h"
#include "Platform.h"
#include "_SplitML.h"

const char FileOpenErrorText[] = "Cannot open file \"%1\". %2.|ファイル\"%1\"を開けません。%2。";
const char FileNotRegularText[] = "Cannot open file \"%1\". It is not a regular file.|ファイル\"%1\"を開けません。通常のファイルではありません。";
const char FileInUseText[] = "Cannot open file \"%1\". It is in use by another process.|ファイル\"%1\"を開けません。ほかのプロセスが使用中です。";
const char FileReadErrorText[] = "Cannot read file \"%1\". %2.|ファイル\"%1\"を読み込めません。%2。";
static const char WriteError[] = "Cannot write file \"%1\". %2.|ファイル\"%1\"に書き込めません。%2。";
static const char PastTheEnd[] = "Cannot write file \"%1\". The block at offset %2 would reach past the end of the file (%3 bytes); nothing was written."
                                 "|ファイル\"%1\"に書き込めません。オフセット%2の設定ブロックがファイルの終わり（%3バイト）を越えます。何も書き込んでいません。";
// This text and the next are appended to a finished write error, hence the space that starts each
// language.
static const char PutBack[] = " The block as it was read was put back.| 読み込んだときの設定ブロックを書き戻しました。";
static const char NotPutBack[] = " Putting back the block as it was read failed too (%1); the block at offset %2 may be damaged."
                                 "| 読み込んだときの設定ブロックの書き戻しにも失敗しました（%1）。オフセット%2の設定ブロックは壊れているかもしれません。";
static const char CloseError[] = "Cannot close file \"%1\". %2. The new setting had been written and flushed to disk."
                                 "|ファイル\"%1\"を閉じられません。%2。新しい設定は書き込んでディスクに反映済みです。";

QString ExtendedLengthPath(const QString &fullPath)
{
    // Must come before the next test, which these prefixes would pass as well. Then \\server\share
    // becomes \\?\UNC\server\share, and C:\a.nds becomes \\?\C:\a.nds; relative paths and those
    // with forward slashes stay as they are.
    if (fullPath.startsWith(QLatin1String("\\\\?\\")) || fullPath.startsWith(QLatin1String("\\\\.\\")))
        return fullPath;
    if (fullPath.startsWith(QLatin1String("\\\\")))
        return QStringLiteral("\\\\?\\UNC\\") + fullPath.mid(2);
    if (fullPath.size() >= 3 && fullPath[0].isLetter() && fullPath[0].unicode() < 0x80 && fullPath[1] == QLatin1Char(':') &&
        fullPath[2] == QLatin1Char('\\'))
        return QStringLiteral("\\\\?\\") + fullPath;
    return fullPath;
}

QString FileErrorText(const char *bilingualFormat, const QString &file, const QString &reason)
{
    const QString format = GetMLStr(QString::fromUtf8(bilingualFormat));
    // Both values go in by one call: with two, a file name that holds "%2" would have the reason
    // put into it. Only a null reason counts as absent, not an empty one.
    return reason.isNull() ? format.arg(file) : format.arg(file, reason);
}

TRomFile::TRomFile(const QByteArray &nativePath, const QString &displayName, TAccess access)
    : Path(nativePath), DisplayName(displayName)
{
    OpenNative(nativePath, access);
}

TRomFile::~TRomFile()
{
    // A destructor must not throw, so a close error is lost here; call Close to learn of it.
    int ignored;
    if (IsOpen())
        NativeClose(ignored);
}

void TRomFile::Fail(const char *bilingualFormat, int err)
{
    // The close has its own error variable, so the message still gives the error that led here.
    int ignored;
    NativeClose(ignored);
    throw EFileError(FileErrorText(bilingualFormat, DisplayName, SystemReason(err)));
}

int64_t TRomFile::Size()
{
    int64_t size = 0;
    int err = 0;
    if (!NativeSize(size, err))
        Fail(FileReadErrorText, err);
    return size;
}

TFileIdentity TRomFile::Identity()
{
    TFileIdentity identity;
    int err = 0;
    if (!NativeIdentity(identity, err))
        Fail(FileReadErrorText, err);
    return identity;
}

// May return fewer bytes than asked for; callers take 0 as the end of the file.
size_t TRomFile::ReadSome(int64_t offset, uint8_t *buffer, size_t n)
{
    size_t done = 0;
    int err = 0;
    if (!NativeRead(offset, buffer, n, done, err))
        Fail(FileReadErrorText, err);
    return done;
}

QByteArray TRomFile::ReadAt(int64_t offset, int n)
{
    QByteArray buffer(n, '\0');
    qsizetype done = 0;
    while (done < n) {
        const size_t r = ReadSome(offset + done, reinterpret_cast<uint8_t *>(buffer.data()) + done, size_t(n - done));
        if (r == 0)
            break;
        done += qsizetype(r);
    }
    // The length of the result tells the caller how much the file really held from that offset.
    buffer.truncate(done);
    return buffer;
}

// On failure part of the bytes may already be in the file, which is why WriteBlock has to put the
// old ones back.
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
    // The flush is part of success: a block written but not flushed counts as failed and is put
    // back.
    return WriteAll(bytes, offset, err) && NativeFlush(err);
}

void TRomFile::WriteBlock(int64_t offset, const QByteArray &block, const QByteArray &asRead)
{
    // The size through this open file, right before the write: a file cut
    // meanwhile is never extended.
    int64_t size = 0;
    int err = 0;
    if (!NativeSize(size, err))
        Fail(WriteError, err);
    // A block may end exactly at the end of the file: 176 bytes at offset 824 of 1000 pass, at 825
    // they do not. Nothing has been written yet, so there is nothing to restore.
    if (offset + block.size() > size)
        throw EFileError(GetMLStr(QString::fromUtf8(PastTheEnd)).arg(DisplayName, QString::number(offset), QString::number(size)));

    if (WriteAndFlush(block, offset, err))
        return;
    // Built before the restore, so the reason given first is that of the original failure.
    QString message = FileErrorText(WriteError, DisplayName, SystemReason(err));
    int restoreErr = 0;
    if (WriteAndFlush(asRead, offset, restoreErr))
        message += GetMLStr(QString::fromUtf8(PutBack));
    else
        message += GetMLStr(QString::fromUtf8(NotPutBack)).arg(SystemReason(restoreErr), QString::number(offset));
    // Closed before the exception leaves, so the file is not held open while the caller deals with
    // it.
    int ignored;
    NativeClose(ignored);
    throw EFileError(message);
}

void TRomFile::Close()
{
    int err = 0;
    // Does nothing on a file already closed. The error text says the setting is on disk, so Close
    // belongs after a WriteBlock that succeeded.
    if (IsOpen() && !NativeClose(err))
        throw EFileError(FileErrorText(CloseError, DisplayName, SystemReason(err)));
}
