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

#include <exception>
#include <memory>
#include <vector>

// What a copy's path names now (one look at it): the file there, if any.
struct TCopyTarget {
    QByteArray Path;
    QString Name; // as messages show it
    bool Exists = false;
    TFileIdentity There;
};
TCopyTarget CopyTargetNow(const QByteArray &path, const QString &name);

class TNewFile;
// The copy of what rom holds (read from it, within the same access) with
// next in place of the block read, at target, which must not be the ROM
// itself, and must not exist unless replace; written but not yet flushed or
// put in place (Commit, or CommitTogether with others): it is gone if it is
// dropped uncommitted. Raises EFileError; an existing copy raises
// ECopyExistsError.
std::unique_ptr<TNewFile> WriteNetworkSettingCopy(TRomFile &rom, const TSettingRead &read, const TNetworkSetting &next,
                                                  const TCopyTarget &target, bool replace);

class ECopyExistsError : public EFileError {
public:
    using EFileError::EFileError;
};

// What the copy checks of its target before it writes, raised as it
// raises them: the ROM itself (EFileError), a file there unless replace
// (ECopyExistsError). A dry run asks the same.
void CheckCopyTarget(const TRomFile &rom, const TCopyTarget &target, bool replace);

// Why no new file can be made in folder (the system's error code: it is
// missing, not a folder, or the user may not write there), 0 where one can;
// what a dry run can know of a copy short of making it.
int FolderRefusesNewFiles(const QByteArray &folder);

// How many copies may wait to be committed together: each holds an open
// file (Linux: the limit on them raised as far as the system lets a user).
size_t CopiesThatMayWait();

// Whether a Linux kernel of this release ("6.1.0-18-amd64") reports
// write-back errors to syncfs (5.8 and later; before, it always succeeded):
// where it does not, each copy of a batch is flushed on its own. Linux only.
bool SyncfsReportsErrors(const char *release);

// While one lives, the signals that end a run politely (SIGTERM, SIGINT,
// SIGHUP on Linux) wait from the moment a copy is put in place (or from its
// start, with holdNow) until it ends: a file that was written is reported
// before such a signal ends the run. A signal before that moment still ends
// the run at once, and takes the unfinished copy with it. No effect on
// Windows, which has no such signals.
class TReportBeforeSignals {
public:
    explicit TReportBeforeSignals(bool holdNow);
    ~TReportBeforeSignals();
    TReportBeforeSignals(const TReportBeforeSignals &) = delete;
    TReportBeforeSignals &operator=(const TReportBeforeSignals &) = delete;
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
    // The system's own copy of n bytes of rom at offset to the same place
    // here (a reflink where the file system gives one, a copy on the server
    // on NFS): the bytes it copied, fewer where it has no such copy for these
    // files or the ROM ended; the caller copies the rest. Raises EFileError.
    int64_t SystemCopy(TRomFile &rom, int64_t offset, int64_t n);
    // Flushes it, puts it at path (an existing file there only with
    // replace: else ECopyExistsError) and flushes the folder.
    void Commit(bool replace);
    // Whether it may wait to be committed with others: nothing of it
    // remains, whenever the run ends meanwhile (Linux: it has no name yet).
    bool CanWait() const;
    // Commits each file as Commit does, for much less than committing them
    // in turn (Linux: each file system flushed once, then each folder once),
    // and each file's own failure in failures (null: it is in place).
    static void CommitTogether(const std::vector<TNewFile *> &files, bool replace, std::vector<std::exception_ptr> &failures);

private:
    [[noreturn]] void Fail(TFaultKind kind, int err);
    void Place(bool replace); // the flushed file at Path, its folder not yet flushed
    intptr_t Handle = -1;
    QByteArray Path, TemporaryPath;
    QString DisplayName;
    bool Committed = false;
};
