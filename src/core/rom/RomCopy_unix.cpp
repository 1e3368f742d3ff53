// The new file on Linux: opened unnamed in the copy's folder (O_TMPFILE),
// so that a run killed at any point leaves nothing; given its name by
// linkat, which refuses a name that exists. Where the file system has no
// unnamed files, a temporary name beside the copy, removed on failure and
// on the signals that end a run politely (SIGTERM, SIGINT, SIGHUP); only
// SIGKILL can leave it (".NAME.XXXX.part" beside the copy). That name goes
// to the copy's by a rename that refuses an existing file (RENAME_NOREPLACE:
// the kernel's FAT and exFAT have it), else by a hard link, else (FUSE's
// FAT: neither) over a reservation made only where no file is.
#include "RomCopy.h"
#include "AppError.h"
#include "Platform.h"

#include <QHash>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <iterator>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <stdio.h> // renameat2

namespace {
QByteArray FolderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/")
                                                    : path.left(slash);
}

QByteArray TemporaryBeside(const QByteArray &path)
{
    const QByteArray folder = FolderOf(path);
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray name = slash < 0 ? path : path.mid(slash + 1);
    return folder + "/." + name + "." + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".part";
}

// The named files under way (the temporary file, and the reservation of
// the copy's name), for the signal handler: fixed buffers, changed only
// while those signals are blocked. The handlers are there only while such
// a file is.
const int EndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
char PendingPath[2][PATH_MAX];
volatile sig_atomic_t Pending = 0; // how many of PendingPath
struct sigaction Previous[std::size(EndingSignals)];

extern "C" void RemovePendingAndEnd(int signal)
{
    for (int i = 0; i < Pending; ++i)
        ::unlink(PendingPath[i]);
    // Ended by the signal, as the program would have been.
    struct sigaction restore {};
    restore.sa_handler = SIG_DFL;
    ::sigaction(signal, &restore, nullptr);
    ::raise(signal);
}

class TSignalsBlocked {
public:
    TSignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : EndingSignals)
            sigaddset(&set, signal);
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
    if (path.isEmpty() || size_t(path.size()) >= sizeof PendingPath[0] || size_t(second.size()) >= sizeof PendingPath[1]) {
        if (Pending)
            for (size_t i = 0; i < std::size(EndingSignals); ++i)
                ::sigaction(EndingSignals[i], &Previous[i], nullptr);
        Pending = 0;
        return;
    }
    std::memcpy(PendingPath[0], path.constData(), size_t(path.size()) + 1);
    std::memcpy(PendingPath[1], second.constData(), size_t(second.size()) + 1);
    if (!Pending)
        for (size_t i = 0; i < std::size(EndingSignals); ++i) {
            ::sigaction(EndingSignals[i], nullptr, &Previous[i]);
            // A signal the run was told to ignore (nohup) stays ignored.
            if (Previous[i].sa_handler == SIG_IGN)
                continue;
            struct sigaction remove {};
            remove.sa_handler = RemovePendingAndEnd;
            sigemptyset(&remove.sa_mask);
            ::sigaction(EndingSignals[i], &remove, nullptr);
        }
    Pending = second.isEmpty() ? 1 : 2;
}

// The ending signals held for a report (TReportBeforeSignals): how many
// guards live, whether the signals are held, and the mask to go back to.
int ReportGuards = 0;
bool SignalsHeld = false;
sigset_t BeforeHold;

void HoldEndingSignals()
{
    if (ReportGuards == 0 || SignalsHeld)
        return;
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : EndingSignals)
        sigaddset(&set, signal);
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
    const int dir = ::open(FolderOf(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    int fd = ::open(FolderOf(path).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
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

void TNewFile::Fail(TFaultKind kind, int err)
{
    throw EFileError(FileFault(kind, DisplayName, SystemReason(err)));
}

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
        if (moved < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF))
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
    if (!FlushFolder(Path)) {
        // The copy is in place but may not be on the disk: it is taken back.
        const int err = errno;
        ::unlink(Path.constData());
        Fail(fkCopyWrite, err);
    }
}

void TNewFile::Place(bool replace)
{
    if (TemporaryPath.isEmpty()) {
        // The unnamed file gets its name: the copy's itself, which linkat
        // refuses where a file is; with replace, a temporary one first,
        // renamed over the copy in one step.
        const QByteArray target = replace ? TemporaryBeside(Path) : Path;
        if (replace)
            SetPending(target);
        if (!LinkUnnamed(int(Handle), target)) {
            if (errno == EEXIST && !replace)
                throw ECopyExistsError(FileFault(fkCopyExists, DisplayName));
            Fail(fkCopyWrite, errno);
        }
        if (replace)
            TemporaryPath = target;
    }
    if (!TemporaryPath.isEmpty()) {
        const bool moved = replace ? ::rename(TemporaryPath.constData(), Path.constData()) == 0
                                   : MoveWithoutReplacing(TemporaryPath, Path);
        if (!moved) {
            const int err = errno;
            SetPending(TemporaryPath);
            if (err == EEXIST)
                throw ECopyExistsError(FileFault(fkCopyExists, DisplayName));
            Fail(fkCopyWrite, err);
        }
        TemporaryPath.clear();
        SetPending(QByteArray());
    }
    Committed = true;
    const int fd = int(Handle);
    Handle = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(Path.constData());
        Fail(fkCopyWrite, err);
    }
}

bool TNewFile::CanWait() const { return TemporaryPath.isEmpty(); }

bool SyncfsReportsErrors(const char *release)
{
    int major = 0, minor = 0;
    return std::sscanf(release, "%d.%d", &major, &minor) == 2 && (major > 5 || (major == 5 && minor >= 8));
}

size_t CopiesThatMayWait()
{
    // Nothing here uses select(), so the soft limit (often 1,024) may go up
    // to the hard one; room is left for the program's own files and the ROM.
    constexpr rlim_t Reserve = 64, Enough = 4096;
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 16;
    const rlim_t wanted = std::min<rlim_t>(files.rlim_max, Enough + Reserve);
    if (files.rlim_cur < wanted) {
        files.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
    }
    return size_t(std::clamp<rlim_t>(files.rlim_cur > Reserve ? files.rlim_cur - Reserve : 0, 1, Enough));
}

void TNewFile::CommitTogether(const std::vector<TNewFile *> &files, bool replace, std::vector<std::exception_ptr> &failures)
{
    failures.assign(files.size(), nullptr);
    const auto fail = [&](size_t i, int err) {
        try {
            files[i]->Fail(fkCopyWrite, err);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    HoldEndingSignals();
    // Each file system once: its journal then serves all the copies (one
    // fsync each would cost a commit and a flush of the disk's cache each).
    // Since Linux 5.8 its error is that of any file written there since the
    // file it was asked through was opened, and that file is the batch's
    // first there: where it succeeds, every copy there is on the disk. Where
    // it fails, or the kernel does not report, each copy is flushed on its
    // own, so that a copy fails only for its own write-back error. A folder
    // is on one file system: the device is read once for each.
    std::vector<dev_t> devices(files.size());
    std::vector<QByteArray> folderOf(files.size());
    QHash<QByteArray, dev_t> folderDevices;
    for (size_t i = 0; i < files.size(); ++i) {
        const QByteArray &folder = folderOf[i] = FolderOf(files[i]->Path);
        const auto known = folderDevices.constFind(folder);
        struct stat st {};
        if (known != folderDevices.constEnd())
            devices[i] = *known;
        else if (::fstat(int(files[i]->Handle), &st) != 0)
            fail(i, errno);
        else
            devices[i] = folderDevices[folder] = st.st_dev;
    }
    static const bool reports = [] {
        struct utsname system {};
        return ::uname(&system) == 0 && SyncfsReportsErrors(system.release);
    }();
    for (size_t i = 0; i < files.size(); ++i) {
        if (failures[i] || std::find(devices.begin(), devices.begin() + i, devices[i]) != devices.begin() + i)
            continue;
        if (::syncfs(int(files[i]->Handle)) == 0 && reports)
            continue;
        for (size_t j = i; j < files.size(); ++j)
            if (!failures[j] && devices[j] == devices[i] && ::fsync(int(files[j]->Handle)) != 0)
                fail(j, errno);
    }
    for (size_t i = 0; i < files.size(); ++i)
        if (!failures[i])
            try {
                files[i]->Place(replace);
            } catch (...) {
                failures[i] = std::current_exception();
            }
    // Each folder once; where that fails, its copies are taken back.
    std::vector<QByteArray> folders;
    for (size_t i = 0; i < files.size(); ++i)
        if (!failures[i] && std::find(folders.begin(), folders.end(), folderOf[i]) == folders.end())
            folders.push_back(folderOf[i]);
    for (const QByteArray &folder : folders) {
        if (FlushFolder(folder + "/"))
            continue;
        const int err = errno;
        for (size_t i = 0; i < files.size(); ++i)
            if (!failures[i] && folderOf[i] == folder) {
                ::unlink(files[i]->Path.constData());
                fail(i, err);
            }
    }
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
