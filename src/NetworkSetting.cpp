/*
 * Finds the 176-byte setting block in the ROM image by its marker, decodes it into CurrentSetting
 * and writes it back in place. Reading and writing both go through FindNetworkSetting, which opens
 * ROMFileName as a TFile and hands its descriptor to ScanForMarker; that feeds overlapping chunks
 * to FindMarkerInBuffer, which picks the AVX2 or the SSE2 path. ROMFileName must be set first, and
 * a successful read has to come before a write, which CurrentSettingOffset records. The functions
 * that set and check fields work on a record in memory and touch no file.
 */
#include "NetworkSetting.h"
#include "AppError.h"
#include "Checked.h"
#include "Shell.h"
#include "_SplitML.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

QString ROMFileName;
TNetworkSetting CurrentSetting = {};
int64_t CurrentSettingOffset = -1;

const char ServerNameErrorText[] = "Port server name.|サーバ名が異常です。";
const char PortErrorText[] = "Port number error.|ポート番号が異常です。";

QString SetServerName(TNetworkSetting &setting, const QByteArray &name)
{
    // The longest name taken is 126 bytes, so at least two of the 128 bytes stay zero and end the
    // name. A refused name leaves the record as it was.
    if (name.size() >= 127)
        return QString::fromUtf8(ServerNameErrorText);
    // The copy writes no end mark, so the field is cleared first: "abc" laid over "example.org"
    // would otherwise read back as "abcmple.org".
    std::memset(setting.ServerName, 0, sizeof setting.ServerName);
    std::memcpy(setting.ServerName, name.constData(), size_t(name.size()));
    return QString();
}

void SetServerPort(TNetworkSetting &setting, int32_t port)
{
    setting.ServerPort = CheckedToUInt32(port);
}

QString CheckServerFields(const TNetworkSetting &setting)
{
    if (ServerNameBytes(setting).isEmpty())
        return QString::fromUtf8(ServerNameErrorText);
    if (setting.ServerPort == 0)
        return QString::fromUtf8(PortErrorText);
    return QString();
}

// Shifts make the result independent of the host's byte order: bytes 10 27 00 00 (hex) give
// 0x2710, which is 10000. Each byte is widened to uint32_t first, since a promoted int shifted by
// 24 could run into its sign bit.
static uint32_t GetLE32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static void PutLE32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Needs 176 readable bytes. ID and Trailer are copied untouched so that EncodeNetworkSetting can
// put back just what was read.
TNetworkSetting DecodeNetworkSetting(const uint8_t *bytes)
{
    TNetworkSetting s;
    std::memcpy(s.ID, bytes + 0, sizeof s.ID);
    std::memcpy(s.ServerName, bytes + 16, sizeof s.ServerName);
    s.ServerPort = GetLE32(bytes + 144);
    s.Latency = GetLE32(bytes + 148);
    std::memcpy(s.Trailer, bytes + 152, sizeof s.Trailer);
    return s;
}

// Must use the same offsets as DecodeNetworkSetting. The five fields cover all 176 bytes, so
// nothing in the caller's buffer stays unset.
void EncodeNetworkSetting(const TNetworkSetting &s, uint8_t *bytes)
{
    std::memcpy(bytes + 0, s.ID, sizeof s.ID);
    std::memcpy(bytes + 16, s.ServerName, sizeof s.ServerName);
    PutLE32(bytes + 144, s.ServerPort);
    PutLE32(bytes + 148, s.Latency);
    std::memcpy(bytes + 152, s.Trailer, sizeof s.Trailer);
}

// strnlen stops at 128, so a field without a zero byte gives a 128-byte name and no read beyond
// the field.
QByteArray ServerNameBytes(const TNetworkSetting &setting)
{
    const char *name = reinterpret_cast<const char *>(setting.ServerName);
    return QByteArray(name, qsizetype(strnlen(name, sizeof setting.ServerName)));
}

// ---------------------------------------------------------------------------
// File access: one open file per access, closed on every path.

static QString SystemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

namespace {
// Owns one descriptor with an exclusive flock on it. The lock belongs to the open file, so a
// second TFile on the same path fails even within this process while the first one lives.
class TFile {
public:
    TFile(const QString &path, int flags) : Path(path)
    {
        // O_NONBLOCK so that opening a FIFO or a device never waits; it is
        // dropped again once the file is known to be a regular one.
        const QByteArray native = path.toLocal8Bit();
        do
            Fd = ::open(native.constData(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        while (Fd < 0 && errno == EINTR);
        if (Fd < 0)
            throw EFileError(QStringLiteral("Cannot open file \"%1\". %2.").arg(path, SystemReason(errno)));
        struct stat st;
        // A throw from the constructor runs no destructor, so each failure from here on closes Fd
        // before throwing.
        if (::fstat(Fd, &st) != 0)
            Fail(QStringLiteral("Cannot open file \"%1\". %2."), errno);
        if (!S_ISREG(st.st_mode)) {
            ::close(Fd);
            Fd = -1;
            throw EFileError(QStringLiteral("Cannot open file \"%1\". It is not a regular file.").arg(path));
        }
        Size = st.st_size;
        ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
        // No sharing: another holder of the lock makes this access fail.
        if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                ::close(Fd);
                Fd = -1;
                throw EFileError(QStringLiteral("Cannot open file \"%1\". It is in use by another process.").arg(path));
            }
            Fail(QStringLiteral("Cannot open file \"%1\". %2."), errno);
        }
    }
    ~TFile()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    TFile(const TFile &) = delete;
    TFile &operator=(const TFile &) = delete;

    // The error number comes in as a value because close() may overwrite errno. Fd becomes -1 so
    // that the destructor does not close it a second time.
    [[noreturn]] void Fail(const QString &format, int err)
    {
        ::close(Fd);
        Fd = -1;
        throw EFileError(format.arg(Path, SystemReason(err)));
    }

    // Reads up to n bytes at offset; fewer only at the end of the file.
    size_t ReadAt(uint8_t *buffer, size_t n, int64_t offset)
    {
        size_t done = 0;
        // pread may return fewer bytes than asked for, so the loop goes on until the buffer is
        // full or the file ends.
        while (done < n) {
            const ssize_t r = ::pread(Fd, buffer + done, n - done, off_t(offset + int64_t(done)));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                Fail(QStringLiteral("Cannot read file \"%1\". %2."), errno);
            }
            if (r == 0)
                break;
            done += size_t(r);
        }
        return done;
    }

    void WriteAt(const uint8_t *buffer, size_t n, int64_t offset)
    {
        size_t done = 0;
        while (done < n) {
            const ssize_t r = ::pwrite(Fd, buffer + done, n - done, off_t(offset + int64_t(done)));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                Fail(QStringLiteral("Cannot write file \"%1\". %2."), errno);
            }
            // No progress and no error would loop for ever, so it is reported as an I/O error.
            if (r == 0)
                Fail(QStringLiteral("Cannot write file \"%1\". %2."), EIO);
            done += size_t(r);
        }
    }

    // The last step of a write: fsync and close can report errors that pwrite did not, and the
    // destructor would drop them.
    void SyncAndClose()
    {
        if (::fsync(Fd) != 0)
            Fail(QStringLiteral("Cannot write file \"%1\". %2."), errno);
        const int fd = Fd;
        // Given up before close(), so that the destructor leaves the number alone even when
        // close() fails.
        Fd = -1;
        if (::close(fd) != 0)
            throw EFileError(QStringLiteral("Cannot write file \"%1\". %2.").arg(Path, SystemReason(errno)));
    }

    int Fd = -1;
    int64_t Size = 0;
    QString Path;
};
} // namespace

// ---------------------------------------------------------------------------
// The scan.

// First start offset i with i + 14 <= n where the marker lies, or -1.
//
// The filter compares the marker's first byte ('N') at i and its last byte
// ('g') at i + 13 for a whole vector of start offsets at once; only
// candidates that pass both are compared in full. A run of 'N' alone (or of
// 'g' alone) never passes, so no input makes the scan slow.
static int64_t FindMarkerTail(const uint8_t *p, size_t i, size_t starts)
{
    for (; i < starts; ++i)
        if (p[i] == 'N' && p[i + NetworkSettingMarkerSize - 1] == 'g' &&
            std::memcmp(p + i, NetworkSettingMarker, NetworkSettingMarkerSize) == 0)
            return int64_t(i);
    return -1;
}

// Valid only after the filter has matched bytes 0 and 13; just the 12 bytes between them are
// compared.
static bool FullMatchAt(const uint8_t *p)
{
    return std::memcmp(p + 1, NetworkSettingMarker + 1, NetworkSettingMarkerSize - 2) == 0;
}

#if defined(__x86_64__) || defined(__i386__)
// Compiled for AVX2 whatever the rest of the file is built for, so it may be called only where the
// processor has AVX2.
__attribute__((target("avx2"))) static int64_t FindMarkerAvx2(const uint8_t *p, size_t starts)
{
    constexpr size_t Last = NetworkSettingMarkerSize - 1;
    const __m256i first = _mm256_set1_epi8('N');
    const __m256i last = _mm256_set1_epi8('g');
    size_t i = 0;
    // One round covers 64 start offsets. The farthest byte loaded is i + 32 + 13 + 31 = i + 76,
    // and as starts is n - 13, the condition keeps that at n - 1 or below.
    for (; i + 64 <= starts; i += 64) {
        const __m256i e0 = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i)), first),
                                            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + Last)), last));
        const __m256i e1 = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 32)), first),
                                            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 32 + Last)), last));
        const __m256i any = _mm256_or_si256(e0, e1);
        if (_mm256_testz_si256(any, any))
            continue;
        // Bit k stands for start offset i + k. Going through uint32_t stops a negative movemask
        // result from filling the high half with ones.
        uint64_t mask = uint64_t(uint32_t(_mm256_movemask_epi8(e0))) | uint64_t(uint32_t(_mm256_movemask_epi8(e1))) << 32;
        while (mask) {
            // The lowest set bit is the earliest candidate, so the first full match is also the
            // first in the buffer.
            const unsigned bit = unsigned(__builtin_ctzll(mask));
            if (FullMatchAt(p + i + bit))
                return int64_t(i + bit);
            // Clears the lowest set bit: binary 1010 becomes 1000.
            mask &= mask - 1;
        }
    }
    return FindMarkerTail(p, i, starts);
}
#endif

static int64_t FindMarkerSse2(const uint8_t *p, size_t starts)
{
    size_t i = 0;
#if defined(__SSE2__)
    constexpr size_t Last = NetworkSettingMarkerSize - 1;
    const __m128i first = _mm_set1_epi8('N');
    const __m128i last = _mm_set1_epi8('g');
    // The farthest byte loaded is i + 13 + 15 = i + 28, again at most n - 1.
    for (; i + 16 <= starts; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + Last));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask) {
            const unsigned bit = unsigned(__builtin_ctz(mask));
            if (FullMatchAt(p + i + bit))
                return int64_t(i + bit);
            mask &= mask - 1;
        }
    }
#endif
    return FindMarkerTail(p, i, starts);
}

#if defined(__x86_64__) || defined(__i386__)
bool ScanUsesAvx2 = __builtin_cpu_supports("avx2");
#else
bool ScanUsesAvx2 = false;
#endif

int64_t FindMarkerInBuffer(const uint8_t *p, size_t n)
{
    // Must precede the unsigned subtraction below, which would wrap round for a shorter buffer.
    // With n = 14 there is one start offset, 0.
    if (n < size_t(NetworkSettingMarkerSize))
        return -1;
    const size_t starts = n - NetworkSettingMarkerSize + 1;
#if defined(__x86_64__) || defined(__i386__)
    if (ScanUsesAvx2)
        return FindMarkerAvx2(p, starts);
#endif
    return FindMarkerSse2(p, starts);
}

// Reads from the descriptor's current position, which must be the start of the file for the
// returned offset to be right.
int64_t ScanForMarker(int fd, const QString &fileName, size_t Chunk)
{
    constexpr size_t Carry = NetworkSettingMarkerSize - 1;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        throw EFileError(QStringLiteral("Cannot read file \"%1\". %2.").arg(fileName, SystemReason(errno)));
    const int64_t size = st.st_size;
    if (size == 0)
        throw EFileError(QStringLiteral("Cannot scan file \"%1\". The file is empty.").arg(fileName));
    if (size >= (int64_t(1) << 31))
        throw EFileError(QStringLiteral("Cannot scan file \"%1\". It is %2 bytes long; files of 2 GiB or more cannot be scanned.").arg(fileName).arg(size));
    // Start offsets run from 0 to size - 15: a marker that ends on the file's
    // very last byte is not taken, so only the first size - 1 bytes matter.
    int64_t remaining = size - 1;
    // Not zeroed, and no larger than the file needs: every page of it that is
    // touched costs a fault, and read() fills what is used. A large buffer
    // asks for one huge page instead of hundreds of small ones.
    const size_t capacity = Carry + size_t(std::min<int64_t>(remaining, int64_t(Chunk)));
    constexpr size_t HugePage = size_t(2) << 20;
    const bool huge = capacity >= (size_t(1) << 20);
    // aligned_alloc wants a multiple of the alignment: a 1 MiB chunk plus the 13 carried bytes is
    // rounded up to 2 MiB.
    const size_t allocated = huge ? (capacity + HugePage - 1) / HugePage * HugePage : capacity;
    std::unique_ptr<uint8_t, void (*)(uint8_t *)> storage(
        static_cast<uint8_t *>(huge ? std::aligned_alloc(HugePage, allocated) : std::malloc(allocated)),
        [](uint8_t *p) { std::free(p); });
    if (!storage)
        throw EFileError(QStringLiteral("Cannot scan file \"%1\". Out of memory.").arg(fileName));
#ifdef MADV_HUGEPAGE
    if (huge)
        ::madvise(storage.get(), allocated, MADV_HUGEPAGE);
#endif
    uint8_t *const data = storage.get();
    size_t kept = 0;
    int64_t base = 0; // file offset of buffer[0]
    while (remaining > 0) {
        const size_t want = size_t(std::min<int64_t>(remaining, int64_t(Chunk)));
        const ssize_t r = ::read(fd, data + kept, want);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw EFileError(QStringLiteral("Cannot read file \"%1\". %2.").arg(fileName, SystemReason(errno)));
        }
        // The file ended sooner than fstat said; all that was read has been searched.
        if (r == 0)
            break;
        remaining -= r;
        const size_t len = kept + size_t(r);
        const int64_t found = FindMarkerInBuffer(data, len);
        if (found >= 0)
            return base + found;
        // A marker across the chunk boundary has at most 13 bytes on this side.
        const size_t keep = std::min(len, Carry);
        // After a first read of 1048576 bytes, the last 13 move to the front and base becomes
        // 1048563, so a marker then found at 0 lies at 1048563 in the file. memmove is needed
        // because the ranges can overlap after a short read.
        std::memmove(data, data + len - keep, keep);
        base += int64_t(len - keep);
        kept = keep;
    }
    return -1;
}

// ---------------------------------------------------------------------------

static void ReportMissingMarker()
{
    // The message comes before the quit request, because the window's ShowMessage shows nothing
    // once QuitRequested() is true.
    ShowMessage(GetMLStr(QStringLiteral("Fatal error! can not found NetworkSettingID.|致命的なエラー! NetworkSettingIDが見つかりませんでした。")));
    RequestQuit();
}

int64_t FindNetworkSetting()
{
    // The file and its lock are released on return; held any longer, they would make the caller's
    // own TFile on this path fail.
    TFile file(ROMFileName, O_RDONLY);
    ::posix_fadvise(file.Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return ScanForMarker(file.Fd, ROMFileName);
}

bool ReadNetworkSetting()
{
    // Cleared first, so that after a missing marker or an exception no block counts as read and
    // WriteNetworkSetting refuses.
    CurrentSettingOffset = -1;
    const int64_t offset = FindNetworkSetting();
    if (offset < 0) {
        ReportMissingMarker();
        return false;
    }
    TFile file(ROMFileName, O_RDONLY);
    uint8_t bytes[NetworkSettingSize];
    const size_t got = file.ReadAt(bytes, sizeof bytes, offset);
    if (got < sizeof bytes)
        throw EFileError(QStringLiteral("Stream read error: \"%1\" holds only %2 bytes from the marker at offset %3 on; the block needs %4.")
                             .arg(ROMFileName).arg(got).arg(offset).arg(NetworkSettingSize));
    // Reached only with all 176 bytes in hand, so a block cut off by the end of the file leaves
    // CurrentSetting as it was.
    CurrentSetting = DecodeNetworkSetting(bytes);
    CurrentSettingOffset = offset;
    return true;
}

bool WriteNetworkSetting()
{
    if (!CurrentSettingRead())
        throw EFileError(QStringLiteral("The network setting of \"%1\" was never read, so it is not written; nothing was changed.").arg(ROMFileName));
    // Searched again instead of using CurrentSettingOffset, so the block follows a marker that has
    // moved since the read.
    const int64_t offset = FindNetworkSetting();
    if (offset < 0) {
        ReportMissingMarker();
        return false;
    }
    TFile file(ROMFileName, O_RDWR);
    // Keeps a write from lengthening the file: with 1000 bytes and the marker at 830, the end at
    // 1006 is refused.
    if (offset + NetworkSettingSize > file.Size)
        throw EFileError(QStringLiteral("Cannot write file \"%1\". The block at offset %2 would reach past the end of the file (%3 bytes); nothing was written.")
                             .arg(ROMFileName).arg(offset).arg(file.Size));
    uint8_t bytes[NetworkSettingSize];
    EncodeNetworkSetting(CurrentSetting, bytes);
    file.WriteAt(bytes, sizeof bytes, offset);
    file.SyncAndClose();
    return true;
}
