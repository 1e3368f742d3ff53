#pragma once
// A patched copy of a ROM image that appears only whole: the image is
// copied with the new block into a file of its own in the copy's folder,
// flushed, and only then put in place, in one step, and the folder flushed.
// On any failure no copy and no temporary file remain (on Linux the file
// has no name until it is put in place, so not even a killed run leaves
// one); the ROM itself is only read.
#include "AppError.h"
#include "NetworkSetting.h"
#include "RomFile.h"

// The copy of what rom holds (read from it, within the same access) with
// next in place of the block read; at copyPath, which must not name the ROM
// itself, and must not exist unless replace. Raises EFileError; an existing
// copy raises ECopyExistsError.
void WriteNetworkSettingCopy(TRomFile &rom, const TSettingRead &read, const TNetworkSetting &next, const QByteArray &copyPath,
                             const QString &copyName, bool replace);

class ECopyExistsError : public EFileError {
public:
    using EFileError::EFileError;
};

// The system's part: a new file in the folder of path, not yet there.
class TNewFile {
public:
    // permissions: the ROM's (less what the umask forbids). Raises EFileError.
    TNewFile(const QByteArray &path, const QString &displayName, uint32_t permissions);
    ~TNewFile(); // what was not put in place is removed
    TNewFile(const TNewFile &) = delete;
    TNewFile &operator=(const TNewFile &) = delete;
    // All n bytes at offset, or EFileError.
    void Write(int64_t offset, const uint8_t *bytes, size_t n);
    // Flushes it, puts it at path (an existing file there only with
    // replace: else ECopyExistsError) and flushes the folder.
    void Commit(bool replace);

private:
    [[noreturn]] void Fail(TFaultKind kind, int err);
    intptr_t Handle = -1;
    QByteArray Path, TemporaryPath;
    QString DisplayName;
    bool Committed = false;
};
