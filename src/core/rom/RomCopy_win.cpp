// The new file on Windows: a temporary name beside the copy
// (".ndsnetset-XXXXXXXX.part", whatever the copy's name), written,
// flushed and moved into place by MoveFileExW (which refuses an existing
// file unless told to replace it); removed on failure.
#include "RomCopy.h"
#include "AppError.h"
#include "Platform.h"

#include <algorithm>
#include <string>
#include <windows.h>

// The full path in its \\?\ form, as the file access hands it over (RomFile_win.cpp).
std::wstring SystemPath(const QByteArray &nativePath);

namespace {
std::wstring Wide(const QByteArray &path) { return SystemPath(path); }
} // namespace

TNewFile::TNewFile(const QByteArray &path, const QString &displayName, uint32_t) : Path(path), DisplayName(displayName)
{
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 10 && h == INVALID_HANDLE_VALUE; ++i) {
        // Beside the copy, in its folder (after the last separator of either kind).
        const qsizetype separator = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
        TemporaryPath = path.left(separator + 1) + TemporaryName();
        h = CreateFileW(Wide(TemporaryPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        TemporaryPath.clear();
        Fail(fkCopyWrite, int(err));
    }
    Handle = intptr_t(h);
}

TNewFile::~TNewFile()
{
    // Closed before the delete, which would fail while this unshared handle is open.
    if (Handle != -1)
        CloseHandle(HANDLE(Handle));
    if (!Committed && !TemporaryPath.isEmpty())
        DeleteFileW(Wide(TemporaryPath).c_str());
}

void TNewFile::Fail(TFaultKind kind, int err) { throw EFileError(FileFault(kind, DisplayName, SystemReason(err))); }

void TNewFile::Write(int64_t offset, const uint8_t *bytes, size_t n)
{
    while (n > 0) {
        // The position travels with each write, split in two halves: offset 0x100000010 gives
        // Offset 0x10 and OffsetHigh 1.
        OVERLAPPED at{};
        at.Offset = DWORD(uint64_t(offset));
        at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
        DWORD done = 0;
        // WriteFile takes a 32-bit count, so large writes go in pieces of at most 1 GiB; 2.5 GiB
        // takes at least three.
        const DWORD piece = DWORD(n > (1u << 30) ? (1u << 30) : n);
        // A write of no bytes counts as a failure, since the loop would otherwise never end.
        if (!WriteFile(HANDLE(Handle), bytes, piece, &done, &at) || done == 0)
            Fail(fkCopyWrite, int(done == 0 && GetLastError() == 0 ? ERROR_DISK_FULL : GetLastError()));
        bytes += done;
        n -= done;
        offset += done;
    }
}

void TNewFile::Commit(bool replace)
{
    if (!FlushFileBuffers(HANDLE(Handle)))
        Fail(fkCopyWrite, int(GetLastError()));
    const HANDLE h = HANDLE(Handle);
    Handle = -1;
    if (!CloseHandle(h))
        Fail(fkCopyWrite, int(GetLastError()));
    if (!MoveFileExW(Wide(TemporaryPath).c_str(), Wide(Path).c_str(),
                     MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0))) {
        const DWORD err = GetLastError();
        if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
            throw ECopyExistsError(FileFault(fkCopyExists, DisplayName));
        Fail(fkCopyWrite, int(err));
    }
    Committed = true;
}

// A temporary name would be left behind by a run ended meanwhile.
bool TNewFile::CanWait() const { return false; }

size_t CopiesThatMayWait() { return 64; }

void TNewFile::CommitTogether(const std::vector<TNewFile *> &files, bool replace,
                              std::vector<std::exception_ptr> &failures)
{
    failures.assign(files.size(), nullptr);
    for (size_t i = 0; i < files.size(); ++i)
        try {
            files[i]->Commit(replace);
        } catch (...) {
            failures[i] = std::current_exception();
        }
}

// Zero bytes copied makes WriteNetworkSettingCopy move everything through its buffer.
int64_t TNewFile::SystemCopy(TRomFile &, int64_t, int64_t) { return 0; }

TReportBeforeSignals::TReportBeforeSignals(bool) {}
TReportBeforeSignals::~TReportBeforeSignals() {}

int FolderRefusesNewFiles(const QByteArray &folder)
{
    const DWORD attributes = GetFileAttributesW(Wide(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return int(GetLastError());
    // A path that exists but is not a folder gives ERROR_DIRECTORY.
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? 0 : int(ERROR_DIRECTORY);
}
