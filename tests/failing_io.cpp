// Preloaded into ndsnetset by the tests: makes the write path fail the way a
// full or failing disk would, chosen by NDS_FAIL (pwrite-short, pwrite-eio,
// pwrite-short-once, fsync, close; only file descriptors that were written
// to are affected), or lets another program cut the file to 800 bytes right
// after the block was read for writing (truncate-after-read), or moves the
// file NDS_RENAME_FROM over the ROM (NDS_RENAME_TO), as `mv` would, during
// the measurement (rename-during-measure: at the host's look-up) or during
// the write (rename-during-write: at its flush), or refuses unnamed files
// as FAT, exFAT, NFSv3 and CIFS do (no-tmpfile), or has no kernel copy of
// a range (no-copy-file-range) or one that fills the disk (cfr-enospc),
// or cannot name an unnamed file by its descriptor (no-empty-path-link),
// or fails or delays the scan's reads (scan-…: below), or makes no thread
// (no-thread). Several faults go together, separated by commas.
// fsync-folder fails a folder's flush; open-new, link, rename,
// rename-stall, truncate-rom-at-write, note-folder-flush and note-syncfs:
// below.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
bool Is(const char *what)
{
    const char *f = std::getenv("NDS_FAIL");
    const size_t n = std::strlen(what);
    for (const char *p = f; p && *p; p = std::strchr(p, ',') ? std::strchr(p, ',') + 1 : nullptr)
        if (std::strncmp(p, what, n) == 0 && (p[n] == ',' || p[n] == '\0'))
            return true;
    return false;
}
int WrittenFd = -1;

template <class F> F Next(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

} // namespace

// pwrite-short: half of the first write lands, then nothing more does (a disk
// that fills up); pwrite-short-once: half of the first write lands, the
// rest is refused once, later writes are whole (room was freed);
// pwrite-eio: every write fails.
template <class Real> static ssize_t Write(Real real, int fd, const void *buf, size_t n, off_t offset)
{
    static bool halfDone = false;
    static int writes = 0;
    WrittenFd = fd;
    // truncate-rom-at-write: the file NDS_TRUNCATE (the ROM) is cut to 800
    // bytes by another program as the copy's first bytes are written.
    static bool cut = false;
    if (Is("truncate-rom-at-write") && !cut && std::getenv("NDS_TRUNCATE")) {
        cut = true;
        (void)!::truncate(std::getenv("NDS_TRUNCATE"), 800);
    }
    if (Is("pwrite-stall") && ++writes == 2)
        ::sleep(60);
    if (Is("pwrite-eio")) {
        errno = EIO;
        return -1;
    }
    static bool refused = false;
    if (Is("pwrite-short") || Is("pwrite-short-once")) {
        if (halfDone) {
            if (Is("pwrite-short-once") && refused)
                return real(fd, buf, n, offset);
            refused = true;
            return 0;
        }
        halfDone = true;
        return real(fd, buf, n / 2, offset);
    }
    return real(fd, buf, n, offset);
}

extern "C" ssize_t pwrite(int fd, const void *buf, size_t n, off_t offset)
{
    return Write(Next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite"), fd, buf, n, offset);
}

extern "C" ssize_t pwrite64(int fd, const void *buf, size_t n, off_t offset)
{
    return Write(Next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite64"), fd, buf, n, offset);
}

// The kernel's copy of a range (copy_file_range): where a write fault is
// asked for, or no-copy-file-range, there is none here (as across file
// systems), so the copy goes through the writes that fail; cfr-enospc: it
// fills the disk.
extern "C" ssize_t copy_file_range(int in, loff_t *inOffset, int out, loff_t *outOffset, size_t n, unsigned flags)
{
    if (Is("no-copy-file-range") || Is("truncate-rom-at-write") || Is("pwrite-short") || Is("pwrite-short-once") ||
        Is("pwrite-eio") || Is("pwrite-stall")) {
        errno = EXDEV;
        return -1;
    }
    if (Is("cfr-enospc")) {
        errno = ENOSPC;
        return -1;
    }
    WrittenFd = out;
    return Next<ssize_t (*)(int, loff_t *, int, loff_t *, size_t, unsigned)>("copy_file_range")(in, inOffset, out,
                                                                                                outOffset, n, flags);
}

// fsync: the first flush of a written file fails, as a disk reports a lost
// write once.
static void RenameOver()
{
    const char *from = std::getenv("NDS_RENAME_FROM");
    const char *to = std::getenv("NDS_RENAME_TO");
    if (from && to)
        (void)!std::rename(from, to);
}

extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res)
{
    if (Is("rename-during-measure"))
        RenameOver();
    return Next<int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **)>("getaddrinfo")(
        node, service, hints, res);
}

// term-at-flush, term-at-folder-flush: SIGTERM (or the signal numbered
// NDS_SIGNAL) arrives as a written file or a folder is flushed, that is,
// once the block or the copy is in place.
static void TermAt(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return;
    const char *signal = std::getenv("NDS_SIGNAL");
    if ((Is("term-at-flush") && fd == WrittenFd && S_ISREG(st.st_mode)) ||
        (Is("term-at-folder-flush") && S_ISDIR(st.st_mode)))
        ::kill(::getpid(), signal ? std::atoi(signal) : SIGTERM);
}

extern "C" int fsync(int fd)
{
    TermAt(fd);
    if (fd == WrittenFd && Is("rename-during-write"))
        RenameOver();
    static bool failed = false;
    struct stat st;
    // A file's flush, not its folder's (which may take the number freed).
    if (fd == WrittenFd && Is("fsync") && !failed && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        failed = true;
        errno = EIO;
        return -1;
    }
    // note-folder-flush: each folder's flush noted on standard error, so
    // that a test can count the batches.
    if (Is("note-folder-flush") && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        (void)!::write(2, "folder-flush\n", 13);
    // fsync-folder: a folder's flush fails (the entry just made may not be on the disk).
    if (Is("fsync-folder") && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return Next<int (*)(int)>("fsync")(fd);
}

// note-syncfs: each flush of a whole file system noted on standard error,
// so that a test can see that a copy flushes no other program's data.
extern "C" int syncfs(int fd)
{
    if (Is("note-syncfs"))
        (void)!::write(2, "syncfs\n", 7);
    return Next<int (*)(int)>("syncfs")(fd);
}

// no-empty-path-link: an unnamed file cannot be named by its descriptor,
// as for a user before Linux 6.10; link: naming it fails (a failing disk).
extern "C" int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags)
{
    if (Is("link")) {
        errno = EIO;
        return -1;
    }
    if (Is("no-empty-path-link") && (flags & AT_EMPTY_PATH)) {
        errno = ENOENT;
        return -1;
    }
    return Next<int (*)(int, const char *, int, const char *, int)>("linkat")(fromFolder, from, toFolder, to, flags);
}

// rename: a rename fails (a failing disk), whether it may replace a file
// or not; rename-stall: a rename that may replace one takes a minute.
extern "C" int rename(const char *from, const char *to)
{
    if (Is("rename-stall"))
        ::sleep(60);
    if (Is("rename")) {
        errno = EIO;
        return -1;
    }
    return Next<int (*)(const char *, const char *)>("rename")(from, to);
}

extern "C" int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned flags)
{
    if (Is("rename")) {
        errno = EIO;
        return -1;
    }
    return Next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2")(fromFolder, from, toFolder, to,
                                                                                      flags);
}

extern "C" int close(int fd)
{
    const int r = Next<int (*)(int)>("close")(fd);
    if (fd == WrittenFd && Is("close")) {
        WrittenFd = -1;
        errno = EIO;
        return -1;
    }
    return r;
}

// The scan's reads of 1 MiB chunks, which two lanes make at once (a lane's
// read starts 13 bytes before its chunk): scan-slow-0, the first chunk's read waits 0.3 s,
// so that the other lane goes ahead; scan-eio-0 and scan-eio-1, the first
// or the second chunk's read fails; scan-shrink-1, the second chunk's read
// waits 0.3 s, then another program cuts the file to 1.5 MiB, then it reads;
// scan-slow-1, the second chunk's read waits 0.3 s; note-scan-reads, each
// read of more than a block noted on standard error.
static bool ScanFault(int fd, size_t n, off_t offset, int &err)
{
    constexpr off_t Chunk = off_t(1) << 20;
    const bool first = offset == 0 && n > 176, second = offset >= Chunk - 13 && offset <= Chunk;
    if (n > 176 && Is("note-scan-reads"))
        (void)!::write(2, "scan read\n", 10);
    if ((first && Is("scan-slow-0")) || (second && (Is("scan-shrink-1") || Is("scan-slow-1"))))
        ::usleep(300000);
    if (second && Is("scan-shrink-1")) {
        char link[64], path[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t len = ::readlink(link, path, sizeof path - 1);
        if (len > 0) {
            path[len] = '\0';
            (void)!::truncate(path, Chunk + Chunk / 2);
        }
    }
    if ((first && Is("scan-eio-0")) || (second && Is("scan-eio-1"))) {
        err = EIO;
        return true;
    }
    return false;
}

template <class Real> static ssize_t Read(Real real, int fd, void *buf, size_t n, off_t offset)
{
    int err = 0;
    if (ScanFault(fd, n, offset, err)) {
        errno = err;
        return -1;
    }
    const ssize_t r = real(fd, buf, n, offset);
    if (Is("truncate-after-read") && n == 176 && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR)
        (void)!ftruncate(fd, 800);
    return r;
}

extern "C" ssize_t pread(int fd, void *buf, size_t n, off_t offset)
{
    return Read(Next<ssize_t (*)(int, void *, size_t, off_t)>("pread"), fd, buf, n, offset);
}

extern "C" ssize_t pread64(int fd, void *buf, size_t n, off_t offset)
{
    return Read(Next<ssize_t (*)(int, void *, size_t, off_t)>("pread64"), fd, buf, n, offset);
}

// no-thread: no thread can be made (a process limit reached).
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    if (Is("no-thread"))
        return EAGAIN;
    return Next<int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)>("pthread_create")(thread, attr,
                                                                                                           start, arg);
}

// no-tmpfile: a file system without unnamed files; open-new: no new file
// can be made (a failing disk).
template <class Real> static int Open(Real real, const char *path, int flags, va_list ap)
{
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(ap, int)) : 0;
    if (Is("no-tmpfile") && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (Is("open-new") && ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)) {
        errno = EIO;
        return -1;
    }
    return real(path, flags, mode);
}

extern "C" int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const int fd = Open(Next<int (*)(const char *, int, ...)>("open"), path, flags, ap);
    va_end(ap);
    return fd;
}

extern "C" int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const int fd = Open(Next<int (*)(const char *, int, ...)>("open64"), path, flags, ap);
    va_end(ap);
    return fd;
}
