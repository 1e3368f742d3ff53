// The file access on Windows: CreateFileW with a sharing mode that keeps
// writers out of a read and everybody out of a write, reads and writes at
// offsets, FlushFileBuffers.
#include "RomFile.h"
#include "AppError.h"
#include "Platform.h"

#include <QDir>
#include <QFileInfo>
#include <windows.h>

const int DiskFullError = ERROR_DISK_FULL;

// The path as CreateFileW takes it: made full by the system (which also
// resolves "." and ".." and names devices \\.\NUL), then in the form that
// passes the 260-character limit.
std::wstring SystemPath(const QByteArray &nativePath)
{
    const std::wstring given = QString::fromUtf8(nativePath).toStdWString();
    const DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return given;
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(given.c_str(), n, full.data(), nullptr);
    if (written == 0 || written >= n)
        return given;
    full.resize(written);
    return ExtendedLengthPath(QString::fromStdWString(full)).toStdWString();
}

static HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

static TFileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION &info)
{
    return {info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

bool TRomFile::IsOpen() const { return H(Handle) != INVALID_HANDLE_VALUE; }

void TRomFile::OpenNative(const QByteArray &nativePath, TAccess access)
{
    const std::wstring path = SystemPath(nativePath);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw EFileError(FileFault(fkNotRegular, DisplayName));
    const bool write = access == ForWriting;
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0), write ? 0 : FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
            throw EFileError(FileFault(fkInUse, DisplayName));
        throw EFileError(FileFault(fkFileOpen, DisplayName, SystemReason(int(err))));
    }
    Handle = reinterpret_cast<intptr_t>(h);
    // A console, a pipe or a device is no ROM image.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        int ignored;
        NativeClose(ignored);
        throw EFileError(FileFault(fkNotRegular, DisplayName));
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        Fail(fkFileOpen, int(GetLastError()));
    OpenIdentity = IdentityOf(info);
}

bool TRomFile::NativeSize(int64_t &size, int &err)
{
    LARGE_INTEGER s;
    if (!GetFileSizeEx(H(Handle), &s)) {
        err = int(GetLastError());
        return false;
    }
    size = s.QuadPart;
    return true;
}

static OVERLAPPED At(int64_t offset)
{
    OVERLAPPED at{};
    at.Offset = DWORD(uint64_t(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    return at;
}

// Placed by the file pointer, not by an OVERLAPPED offset: wine serves a
// read at an offset half again slower than a plain one, and the scan is
// nothing but reads.
bool TRomFile::NativeRead(int64_t offset, uint8_t *buffer, size_t n, size_t &done, int &err)
{
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (!SetFilePointerEx(H(Handle), at, nullptr, FILE_BEGIN)) {
        err = int(GetLastError());
        return false;
    }
    DWORD got = 0;
    if (!ReadFile(H(Handle), buffer, DWORD(n > (1u << 30) ? (1u << 30) : n), &got, nullptr)) {
        const DWORD e = GetLastError();
        if (e != ERROR_HANDLE_EOF) {
            err = int(e);
            return false;
        }
        got = 0;
    }
    done = got;
    return true;
}

bool TRomFile::NativeWrite(int64_t offset, const uint8_t *bytes, size_t n, size_t &done, int &err)
{
    OVERLAPPED at = At(offset);
    DWORD put = 0;
    if (!WriteFile(H(Handle), bytes, DWORD(n > (1u << 30) ? (1u << 30) : n), &put, &at)) {
        err = int(GetLastError());
        return false;
    }
    done = put;
    return true;
}

bool TRomFile::NativeFlush(int &err)
{
    if (FlushFileBuffers(H(Handle)))
        return true;
    err = int(GetLastError());
    return false;
}

bool TRomFile::NativeClose(int &err)
{
    const HANDLE h = H(Handle);
    Handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE || CloseHandle(h))
        return true;
    err = int(GetLastError());
    return false;
}

// Each read is placed by the handle's one file pointer (see NativeRead), which
// two reads at once would move under each other.
size_t ScanReadLanes() { return 1; }

// Windows names are UTF-16; they travel in UTF-8, which holds any of them.
QByteArray NativePath(const QString &path) { return QDir::toNativeSeparators(path).toUtf8(); }

QByteArray AbsoluteNativePath(const QByteArray &path)
{
    return NativePath(QFileInfo(QString::fromUtf8(path)).absoluteFilePath());
}

QString DisplayPath(const QByteArray &nativePath) { return QDir::toNativeSeparators(QString::fromUtf8(nativePath)); }

bool PathIdentity(const QByteArray &nativePath, TFileIdentity &identity)
{
    // Opened for no access at all, sharing everything: it keeps nobody out.
    const std::wstring path = SystemPath(nativePath);
    const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (ok)
        identity = IdentityOf(info);
    return ok;
}
