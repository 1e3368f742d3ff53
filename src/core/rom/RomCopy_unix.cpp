// The new file on Linux: opened unnamed in the copy's folder (O_TMPFILE),
// so that a run killed at any point leaves nothing; given its name by
// linkat, which refuses a name that exists. Where the file system has no
// unnamed files, a temporary name beside the copy, removed on failure and
// on every signal whose default ends the run (SIGTERM, SIGINT, SIGHUP,
// SIGQUIT, SIGUSR1, SIGALRM, ..., a crash's too); only SIGKILL can leave it
// (".ndsnetset-XXXXXXXX.part" beside the copy). That name goes to the copy's
// by a rename that refuses an existing file (RENAME_NOREPLACE: the kernel's
// FAT and exFAT have it), else by a hard link, else (FUSE's FAT: neither)
// over a reservation made only where no file is.
#include "RomCopy.h"
#include "CopyPlace.h"
#include "AppError.h"
#include "Platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdio.h> // renameat2

namespace {
QByteArray TemporaryBeside(const QByteArray &path) { return FolderOfPath(path) + "/" + TemporaryName(); }

// The signals whose default ends the run (all but SIGKILL can be caught):
// those sent to end it, which a report may hold back (TReportBeforeSignals),
// and those of a crash, which cannot wait (a fault while it is blocked ends
// the run at once), but still remove a named file.
const int SentSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                           SIGPROF, SIGIO,  SIGPWR, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGPIPE};
const int CrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

// The set of them (with the real-time signals, which the C library numbers
// only at run time), crash signals too or not.
sigset_t EndingSet(bool crashes)
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : SentSignals)
        sigaddset(&set, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&set, signal);
    if (crashes)
        for (const int signal : CrashSignals)
            sigaddset(&set, signal);
    return set;
}

// The named files under way (the temporary file, and the reservation of
// the copy's name), for the signal handler: fixed buffers, changed only
// while those signals are blocked. The handlers are there only while such
// a file is.
char PendingPath[2][PATH_MAX];
volatile sig_atomic_t Pending = 0; // how many of PendingPath
struct sigaction Previous[NSIG];

extern "C" void RemovePendingAndEnd(int signal)
{
    for (int i = 0; i < Pending; ++i)
        ::unlink(PendingPath[i]);
    // Ended by the signal, as the program would have been (or handled as
    // it would have been: a sanitizer's report of a crash).
    ::sigaction(signal, &Previous[signal], nullptr);
    ::raise(signal);
}

class TSignalsBlocked {
public:
    TSignalsBlocked()
    {
        const sigset_t set = EndingSet(true);
        ::pthread_sigmask(SIG_BLOCK, &set, &Old);
    }
    ~TSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &Old, nullptr); }

private:
    sigset_t Old;
};

// The files a signal removes: path, and the second where given; none for
// an empty path.
void SetPending(const QByteArray &path, const QByteArray &second = QByteArray())
{
    if (path.isEmpty() && !Pending)
        return;
    const TSignalsBlocked blocked;
    const sigset_t ending = EndingSet(true);
    if (path.isEmpty() || size_t(path.size()) >= sizeof PendingPath[0] ||
        size_t(second.size()) >= sizeof PendingPath[1]) {
        if (Pending)
            for (int signal = 1; signal < NSIG; ++signal)
                if (sigismember(&ending, signal) == 1)
                    ::sigaction(signal, &Previous[signal], nullptr);
        Pending = 0;
        return;
    }
    std::memcpy(PendingPath[0], path.constData(), size_t(path.size()) + 1);
    std::memcpy(PendingPath[1], second.constData(), size_t(second.size()) + 1);
    if (!Pending)
        for (int signal = 1; signal < NSIG; ++signal) {
            if (sigismember(&ending, signal) != 1)
                continue;
            ::sigaction(signal, nullptr, &Previous[signal]);
            // A signal the run was told to ignore (nohup) stays ignored.
            if (Previous[signal].sa_handler == SIG_IGN)
                continue;
            struct sigaction remove {};
            remove.sa_handler = RemovePendingAndEnd;
            sigemptyset(&remove.sa_mask);
            ::sigaction(signal, &remove, nullptr);
        }
    Pending = second.isEmpty() ? 1 : 2;
}

// The ending signals held for a report (TReportBeforeSignals): how many
// guards live, whether the signals are held, and the mask to go back to.
// Every signal sent to end the run waits, not only the polite ones: whoever
// ends a run, by whatever signal, must not be told less than was written.
int ReportGuards = 0;
bool SignalsHeld = false;
sigset_t BeforeHold;

void HoldEndingSignals()
{
    if (ReportGuards == 0 || SignalsHeld)
        return;
    const sigset_t set = EndingSet(false);
    ::pthread_sigmask(SIG_BLOCK, &set, &BeforeHold);
    SignalsHeld = true;
}

// Puts the name of the temporary file at the copy's, never over a file
// that is there: false with errno (EEXIST: a file is there).
bool MoveWithoutReplacing(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // No such rename here: a second name, then the first one removed.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS)
        return false;
    // No hard links either (FUSE's FAT): the name is taken first where no
    // file has it, then the copy renamed over that reservation. A file put
    // in the reservation's place in the moment between would be replaced;
    // one that was there before never is.
    const int held = ::open(to.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (held < 0)
        return false;
    ::close(held);
    SetPending(from, to);
    if (::rename(from.constData(), to.constData()) == 0)
        return true;
    const int err = errno;
    ::unlink(to.constData());
    errno = err;
    return false;
}

// Gives the unnamed file open as fd the name path: false with errno.
// Since Linux 6.10 the file's opener may name it directly (before, only a
// privileged user: ENOENT for others); else through /proc's link to it,
// whose look-up costs about as much as the rest of a small copy.
bool LinkUnnamed(int fd, const QByteArray &path)
{
    if (::linkat(fd, "", AT_FDCWD, path.constData(), AT_EMPTY_PATH) == 0)
        return true;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL)
        return false;
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0;
}

bool FlushFolder(const QByteArray &path)
{
    const int dir = ::open(FolderOfPath(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool ok = ::fsync(dir) == 0 || errno == EINVAL;
    ::close(dir);
    return ok;
}
} // namespace

TNewFile::TNewFile(const QByteArray &path, const QString &displayName, uint32_t permissions)
    : Path(path), DisplayName(displayName)
{
    // The ROM's permission bits, less what the umask forbids (it applies,
    // as to any file created); set-id bits are not given to a copy.
    const mode_t mode = mode_t(permissions) & 0777;
    int fd = ::open(FolderOfPath(path).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int i = 0; i < 10 && fd < 0; ++i) {
            TemporaryPath = TemporaryBeside(path);
            // Named before it exists, so that no signal finds it unnamed.
            SetPending(TemporaryPath);
            fd = ::open(TemporaryPath.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0) {
            TemporaryPath.clear();
            SetPending(QByteArray());
        }
    }
    if (fd < 0)
        Fail(fkCopyWrite, errno);
    Handle = fd;
}

TNewFile::~TNewFile()
{
    if (Handle >= 0)
        ::close(int(Handle));
    if (!Committed && !TemporaryPath.isEmpty())
        ::unlink(TemporaryPath.constData());
    SetPending(QByteArray());
}

void TNewFile::Fail(TFaultKind kind, int err) { throw EFileError(FileFault(kind, DisplayName, SystemReason(err))); }

void TNewFile::Write(int64_t offset, const uint8_t *bytes, size_t n)
{
    while (n > 0) {
        const ssize_t done = ::pwrite(int(Handle), bytes, n, off_t(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            Fail(fkCopyWrite, done < 0 ? errno : ENOSPC);
        bytes += done;
        n -= size_t(done);
        offset += done;
    }
}

int64_t TNewFile::SystemCopy(TRomFile &rom, int64_t offset, int64_t n)
{
    int64_t done = 0;
    while (done < n) {
        loff_t from = offset + done, to = from;
        const ssize_t moved = ::copy_file_range(int(rom.NativeHandle()), &from, int(Handle), &to, size_t(n - done), 0);
        if (moved < 0 && errno == EINTR)
            continue;
        // None for these files (another file system, an old kernel, a file
        // system without it): the caller's reads and writes do the rest, as
        // they do where the ROM ended early.
        if (moved < 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF))
            break;
        if (moved < 0)
            Fail(fkCopyWrite, errno);
        if (moved == 0)
            break;
        done += moved;
    }
    return done;
}

void TNewFile::Commit(bool replace)
{
    // From here the copy may be in place: its report comes before a signal.
    HoldEndingSignals();
    if (::fsync(int(Handle)) != 0)
        Fail(fkCopyWrite, errno);
    Place(replace);
    if (!FlushFolder(Path))
        FailPlaced(errno);
}

void TNewFile::FailPlaced(int err)
{
    // The file it replaced is gone already: the copy is all there is of it.
    if (Replaced)
        Fail(fkCopyUnconfirmed, err);
    // Nothing was there: taken back, the folder is as it was.
    ::unlink(Path.constData());
    Fail(fkCopyWrite, err);
}

void TNewFile::Named()
{
    Committed = true;
    const int fd = int(Handle);
    Handle = -1;
    if (::close(fd) != 0)
        FailPlaced(errno);
}

void TNewFile::Place(bool replace)
{
    const int fd = int(Handle);
    // The unnamed file gets its name: the copy's itself, which linkat
    // refuses where a file is; there, with replace, a temporary one first,
    // renamed over the copy in one step.
    bool there = false;
    if (TemporaryPath.isEmpty()) {
        if (LinkUnnamed(fd, Path)) {
            Committed = true;
        } else if (errno != EEXIST) {
            Fail(fkCopyWrite, errno);
        } else if (!replace) {
            throw ECopyExistsError(FileFault(fkCopyExists, DisplayName));
        } else {
            there = true;
            for (int i = 0; i < 10 && TemporaryPath.isEmpty(); ++i) {
                const QByteArray temporary = TemporaryBeside(Path);
                SetPending(temporary);
                if (LinkUnnamed(fd, temporary))
                    TemporaryPath = temporary;
                else if (errno != EEXIST)
                    break;
            }
            if (TemporaryPath.isEmpty()) {
                const int err = errno;
                SetPending(QByteArray());
                Fail(fkCopyWrite, err);
            }
        }
    }
    if (!TemporaryPath.isEmpty()) {
        bool moved = !there && MoveWithoutReplacing(TemporaryPath, Path);
        if (!moved && (there || errno == EEXIST) && replace) {
            // Over the file that is there, in one step: from here on the
            // copy is the only one at its name, whatever fails.
            moved = ::rename(TemporaryPath.constData(), Path.constData()) == 0;
            Replaced = moved;
        }
        if (!moved) {
            const int err = errno;
            SetPending(TemporaryPath);
            if (err == EEXIST)
                throw ECopyExistsError(FileFault(fkCopyExists, DisplayName));
            Fail(fkCopyWrite, err);
        }
        TemporaryPath.clear();
        SetPending(QByteArray());
        Committed = true;
    }
    Handle = -1;
    if (::close(fd) != 0)
        FailPlaced(errno);
}

bool TNewFile::CanWait() const { return TemporaryPath.isEmpty(); }

size_t CopiesThatMayWait()
{
    // Nothing here uses select(), so the soft limit (often 1,024) may go up
    // to the hard one, as far as 4,096 copies need.
    constexpr rlim_t Enough = 4096 + 64;
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 16;
    const rlim_t wanted = std::min<rlim_t>(files.rlim_max, Enough);
    if (files.rlim_cur < wanted) {
        files.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
    }
    return CopiesThatMayWait(uint64_t(files.rlim_cur));
}

namespace {
// Runs work(i) for each i below count on a few threads at once: flushes
// asked while the file system commits its journal wait for its next
// commit together, so that a batch costs a few commits rather than one a
// copy, and no other program's unwritten data is flushed with it (as
// syncfs would). Where no thread can be started, fewer do the work.
void OnFewThreads(size_t count, const std::function<void(size_t, bool)> &work)
{
    constexpr size_t Threads = 32;
    std::atomic<size_t> next{0};
    // Whether the work runs on several threads (or is one piece): false
    // until the helpers are there, and where none could be started.
    std::atomic<bool> together{count == 1};
    const auto run = [&] {
        for (size_t i; (i = next++) < count;)
            work(i, together);
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < std::min(count, Threads); ++t)
        try {
            helpers.emplace_back(run);
        } catch (const std::system_error &) {
            break;
        }
    if (!helpers.empty())
        together = true;
    run();
    for (std::thread &helper : helpers)
        helper.join();
}
} // namespace

void TNewFile::CommitTogether(const std::vector<TNewFile *> &files, bool replace,
                              std::vector<std::exception_ptr> &failures)
{
    failures.assign(files.size(), nullptr);
    const auto failed = [&](size_t i, const std::function<void()> &fail) {
        try {
            fail();
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    HoldEndingSignals();
    // Each file flushed on its own (its error is its own), a few at once;
    // the writing of them all started first, so that no flush waits for the
    // writing of the files after it to be asked (a third less, here, for a
    // thousand small copies).
    if (files.size() > 1)
        for (const TNewFile *file : files)
            ::sync_file_range(int(file->Handle), 0, 0, SYNC_FILE_RANGE_WRITE);
    // A flushed file is given its name at once, on the thread that flushed
    // it, while the others still wait for theirs (a sixth less, here, for a
    // thousand small copies, than naming them all in turn after): the name
    // is the copy's own where no file is there; else, and where that fails,
    // Place tries again in turn, and says why. On one thread alone the
    // names wait for every flush: each name given between two flushes would
    // make the next one wait for a commit of its own.
    std::vector<int> errors(files.size(), 0);
    std::vector<char> named(files.size(), 0);
    OnFewThreads(files.size(), [&](size_t i, bool together) {
        const int fd = int(files[i]->Handle);
        if (::fsync(fd) != 0)
            errors[i] = errno;
        else if (together && files[i]->TemporaryPath.isEmpty())
            named[i] = LinkUnnamed(fd, files[i]->Path);
    });
    for (size_t i = 0; i < files.size(); ++i)
        if (errors[i])
            failed(i, [&] { files[i]->Fail(fkCopyWrite, errors[i]); });
        else if (named[i])
            failed(i, [&] { files[i]->Named(); });
        else
            failed(i, [&] { files[i]->Place(replace); });
    // Each folder once; where that fails, its copies are taken back (but
    // those that replaced a file, which stay).
    std::vector<QByteArray> folders;
    std::vector<std::vector<size_t>> members;
    for (size_t i = 0; i < files.size(); ++i) {
        if (failures[i])
            continue;
        const QByteArray folder = FolderOfPath(files[i]->Path);
        const auto known = std::find(folders.begin(), folders.end(), folder);
        if (known == folders.end()) {
            folders.push_back(folder);
            members.push_back({i});
        } else {
            members[size_t(known - folders.begin())].push_back(i);
        }
    }
    std::vector<int> folderErrors(folders.size(), 0);
    OnFewThreads(folders.size(), [&](size_t f, bool) {
        if (!FlushFolder(folders[f] + "/"))
            folderErrors[f] = errno;
    });
    for (size_t f = 0; f < folders.size(); ++f)
        if (folderErrors[f])
            for (const size_t i : members[f])
                failed(i, [&] { files[i]->FailPlaced(folderErrors[f]); });
}

TReportBeforeSignals::TReportBeforeSignals(bool holdNow)
{
    ++ReportGuards;
    if (holdNow)
        HoldEndingSignals();
}

TReportBeforeSignals::~TReportBeforeSignals()
{
    // A signal that came meanwhile is delivered now, and ends the run.
    if (--ReportGuards == 0 && SignalsHeld) {
        SignalsHeld = false;
        ::pthread_sigmask(SIG_SETMASK, &BeforeHold, nullptr);
    }
}

int FolderRefusesNewFiles(const QByteArray &folder)
{
    struct stat st {};
    if (::stat(folder.constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    // The effective user's right, as the open will meet it; a file system
    // mounted read-only refuses too.
    return ::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}
