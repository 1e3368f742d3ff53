#pragma once
// A patched copy of a ROM image that appears only whole: the image is
// copied with the new block into a file of its own in the copy's folder,
// flushed, and only then put in place, in one step, and the folder flushed.
// On any failure before it is in place no copy and no temporary file remain
// (on Linux the file has no name until it is put in place, so not even a
// killed run leaves one), and a file that was at the copy's name is as it
// was; the ROM itself is only read. Once the copy has replaced a file, the
// copy stays whatever fails after (fkCopyUnconfirmed): the file it replaced
// is gone, and taking the copy back would leave nothing.
#include "AppError.h"
#include "NetworkSetting.h"
#include "RomFile.h"

#include <exception>
#include <memory>
#include <vector>

// What a copy's place held when the run looked (its plan): the file there, if any.
struct TCopyTarget {
    QByteArray Path;
    QString Name; // as messages show it
    bool Exists = false;
    TFileIdentity There;
};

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
// The same for a limit of openFiles: a share of it is kept for the
// program's own files, so that a low limit still leaves batches of many.
size_t CopiesThatMayWait(uint64_t openFiles);

// The name of a copy's temporary file, for the copy's folder: short and of
// one length whatever the copy's name (".ndsnetset-XXXXXXXX.part"), so that
// any name the file system takes for the copy, it takes for this one too.
QByteArray TemporaryName();

// While one lives, the signals sent to end a run (SIGTERM, SIGINT, SIGHUP,
// SIGQUIT, SIGUSR1, SIGALRM and the rest whose default ends a process, but
// those of a crash and SIGKILL, on Linux) wait from the moment a copy is put
// in place (or from its start, with holdNow) until it ends: a file that was
// written is reported before such a signal ends the run. A signal before
// that moment still ends the run at once, and takes the unfinished copy with
// it. No effect on Windows, which has no such signals.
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
    // replace: else ECopyExistsError) and flushes the folder. A failure once
    // it is at path takes it back where no file was there (fkCopyWrite), and
    // leaves it where it replaced one (fkCopyUnconfirmed).
    void Commit(bool replace);
    // Whether it may wait to be committed with others: nothing of it
    // remains, whenever the run ends meanwhile (Linux: it has no name yet).
    bool CanWait() const;
    // Commits each file as Commit does, for much less than committing them
    // in turn (Linux: the files flushed a few at once, so that the file
    // system joins their flushes, each named as soon as it is flushed, then
    // each folder once), and each file's
    // own failure in failures (null: it is in place).
    static void CommitTogether(const std::vector<TNewFile *> &files, bool replace,
                               std::vector<std::exception_ptr> &failures);

private:
    [[noreturn]] void Fail(TFaultKind kind, int err);
    // A failure once the file is at Path: taken back where it replaced no file.
    [[noreturn]] void FailPlaced(int err);
    void Place(bool replace); // the flushed file at Path, its folder not yet flushed
    void Named();             // the same, for one given its name there already
    intptr_t Handle = -1;
    QByteArray Path, TemporaryPath;
    QString DisplayName;
    bool Committed = false;
    bool Replaced = false; // at Path over a file that was there
};
