// Preloaded into ndsnetset by the tests: makes the write path fail the way a
// full or failing disk would, chosen by NDS_FAIL (pwrite-short, pwrite-eio,
// fsync, close). Only file descriptors that were written to are affected.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
bool Is(const char *what)
{
    const char *f = std::getenv("NDS_FAIL");
    return f && std::strcmp(f, what) == 0;
}
int WrittenFd = -1;

template <class F>
F Next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

// pwrite-short: half of the first write lands, then nothing more does (a disk
// that fills up); pwrite-eio: every write fails.
template <class Real>
static ssize_t Write(Real real, int fd, const void *buf, size_t n, off_t offset)
{
    static bool halfDone = false;
    WrittenFd = fd;
    if (Is("pwrite-eio")) {
        errno = EIO;
        return -1;
    }
    if (Is("pwrite-short")) {
        if (halfDone)
            return 0;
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

extern "C" int fsync(int fd)
{
    if (fd == WrittenFd && Is("fsync")) {
        errno = EIO;
        return -1;
    }
    return Next<int (*)(int)>("fsync")(fd);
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
