#pragma once
// One access to a ROM image: one open file, held from the open to the close,
// through which the marker is found, the block read and written. Reading
// lets other readers in and keeps writers out; writing keeps everybody out
// (a file held so is refused as "in use"). On Linux that is an advisory
// flock, on Windows the file's sharing mode.
#include "BlockFault.h"
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

// What tells one file from another whatever its name: the device (volume)
// and the file's number on it.
struct TFileIdentity {
    uint64_t Device = 0;
    uint64_t Index = 0;
    bool operator==(const TFileIdentity &) const = default;
};
// The file a path names now; false when it names none.
bool PathIdentity(const QByteArray &nativePath, TFileIdentity &identity);

class TRomFile {
public:
    enum TAccess { ForReading, ForWriting };

    // nativePath is the file's name as the system spells it (see NativePath);
    // displayName is how messages name it. Raises EFileError.
    TRomFile(const QByteArray &nativePath, const QString &displayName, TAccess access);
    ~TRomFile();
    TRomFile(const TRomFile &) = delete;
    TRomFile &operator=(const TRomFile &) = delete;

    // The file's size now.
    int64_t Size();
    // Up to n bytes at offset into buffer; 0 only at the end of the file.
    size_t ReadSome(int64_t offset, uint8_t *buffer, size_t n);
    // The same read, raising nothing and closing nothing: false with the
    // system's error code, which FailRead raises as ReadSome would have. For
    // a read on another thread, which must not close the file under its
    // owner, and whose error may never be wanted (the scan's other lane may
    // find the marker in an earlier chunk).
    bool TryReadSome(int64_t offset, uint8_t *buffer, size_t n, size_t &done, int &err);
    [[noreturn]] void FailRead(int err);
    // Up to n bytes at offset; fewer only at the end of the file.
    QByteArray ReadAt(int64_t offset, int n);
    // Writes the block over asRead (the bytes the same place holds now), but
    // never past the end of the file, and flushes it to stable storage. On a
    // failure the bytes asRead are put back (best effort) and the error says
    // whether that worked.
    void WriteBlock(int64_t offset, const QByteArray &block, const QByteArray &asRead);
    // The open file's identity, which no rename changes.
    const TFileIdentity &Identity() const { return OpenIdentity; }
    // Its permission bits as the open found them (0 where the system has none).
    uint32_t Permissions() const { return OpenPermissions; }
    // A checked close; the destructor closes unchecked.
    void Close();

    const QString &Name() const { return DisplayName; }
    const QByteArray &NativePath() const { return Path; }
    // The system's handle, for the system's own copy of a range (RomCopy).
    intptr_t NativeHandle() const { return Handle; }

private:
    [[noreturn]] void Fail(TFaultKind kind, int err);
    bool WriteAll(const QByteArray &bytes, int64_t offset, int &err);
    bool WriteAndFlush(const QByteArray &bytes, int64_t offset, int &err);

    // The system's part (RomFile_unix.cpp, RomFile_win.cpp). Open raises
    // EFileError; the others return false with the system's error code.
    void OpenNative(const QByteArray &nativePath, TAccess access);
    bool NativeSize(int64_t &size, int &err);
    // One read or write call at offset: done is what it moved (0 at the end
    // of the file, or a full disk).
    bool NativeRead(int64_t offset, uint8_t *buffer, size_t n, size_t &done, int &err);
    bool NativeWrite(int64_t offset, const uint8_t *bytes, size_t n, size_t &done, int &err);
    bool NativeFlush(int &err);
    bool NativeClose(int &err);
    bool IsOpen() const;

    intptr_t Handle = -1;
    QByteArray Path;
    QString DisplayName;
    // What the open learnt of the file along the way.
    TFileIdentity OpenIdentity;
    uint32_t OpenPermissions = 0;
};

// The error code a full disk gives (a write that moved nothing).
extern const int DiskFullError;

// The bytes of a path that was shown to the user, as a file dialog returns
// it. On Linux: where a name held bytes the locale cannot read, the entry of
// its folder that reads the same; two such entries raise EFileError. On
// Windows, whose names are UTF-16: the name in UTF-8, kept whole.
QByteArray NativePath(const QString &path);
// The path made absolute against the working folder, in the same spelling.
QByteArray AbsoluteNativePath(const QByteArray &nativePath);
// How messages show a native path: on Linux in the locale's set (bytes it
// cannot read as U+FFFD), on Windows as the UTF-8 it is.
QString DisplayPath(const QByteArray &nativePath);
// A full Windows path (a drive's or a share's, backslashes, no "." or ".."
// left) in the form that passes the system's 260-character limit whatever
// the system's setting: \\?\C:\... or \\?\UNC\server\share\...; a path
// already in a \\?\ or \\.\ form, or one that is not full, as it is.
// What the Windows file access hands to CreateFileW; messages never show it.
QString ExtendedLengthPath(const QString &fullPath);

// How many reads of one file the scan may make at once (1 or 2).
size_t ScanReadLanes();
