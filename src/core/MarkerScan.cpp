#include "MarkerScan.h"
#include "AppError.h"
#include "RomFile.h"
#include "_SplitML.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

static const char Empty[] = "Cannot scan file \"%1\". The file is empty.|ファイル\"%1\"を検索できません。ファイルが空です。";
static const char TooLarge[] = "Cannot scan file \"%1\". It is %2 bytes long; files of 2 GiB or more cannot be scanned."
                               "|ファイル\"%1\"を検索できません。%2バイトあります。2 GiB以上のファイルは検索できません。";
static const char NoMemory[] = "Cannot scan file \"%1\". Out of memory.|ファイル\"%1\"を検索できません。メモリが足りません。";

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

static bool FullMatchAt(const uint8_t *p)
{
    return std::memcmp(p + 1, NetworkSettingMarker + 1, NetworkSettingMarkerSize - 2) == 0;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) static int64_t FindMarkerAvx2(const uint8_t *p, size_t starts)
{
    constexpr size_t Last = NetworkSettingMarkerSize - 1;
    const __m256i first = _mm256_set1_epi8('N');
    const __m256i last = _mm256_set1_epi8('g');
    size_t i = 0;
    for (; i + 64 <= starts; i += 64) {
        const __m256i e0 = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i)), first),
                                            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + Last)), last));
        const __m256i e1 = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 32)), first),
                                            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 32 + Last)), last));
        const __m256i any = _mm256_or_si256(e0, e1);
        if (_mm256_testz_si256(any, any))
            continue;
        uint64_t mask = uint64_t(uint32_t(_mm256_movemask_epi8(e0))) | uint64_t(uint32_t(_mm256_movemask_epi8(e1))) << 32;
        while (mask) {
            const unsigned bit = unsigned(__builtin_ctzll(mask));
            if (FullMatchAt(p + i + bit))
                return int64_t(i + bit);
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
// Set before main, perhaps before the runtime has asked the processor what
// it has: the question is asked here first.
bool ScanUsesAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#else
bool ScanUsesAvx2 = false;
#endif

int64_t FindMarkerInBuffer(const uint8_t *p, size_t n)
{
    if (n < size_t(NetworkSettingMarkerSize))
        return -1;
    const size_t starts = n - NetworkSettingMarkerSize + 1;
#if defined(__x86_64__) || defined(__i386__)
    if (ScanUsesAvx2)
        return FindMarkerAvx2(p, starts);
#endif
    return FindMarkerSse2(p, starts);
}

int64_t ScanForMarker(TRomFile &file, size_t Chunk)
{
    constexpr size_t Carry = NetworkSettingMarkerSize - 1;
    const QString &fileName = file.Name();
    const int64_t size = file.Size();
    if (size == 0)
        throw EFileError(FileErrorText(Empty, fileName));
    if (size >= (int64_t(1) << 31))
        throw EFileError(GetMLStr(QString::fromUtf8(TooLarge)).arg(fileName, QString::number(size)));
    // Start offsets run from 0 to size - 15: a marker that ends on the file's
    // very last byte is not taken, so only the first size - 1 bytes matter.
    int64_t remaining = size - 1;
    // The reads land on the start of a cache line, where the system copies
    // fastest; the bytes carried over from the chunk before lie just in
    // front. Not zeroed, and no larger than the file needs: every page of it
    // that is touched costs a fault, and the reads fill what is used.
    constexpr size_t Lead = 64;
    static_assert(Lead >= Carry);
    const size_t capacity = Lead + size_t(std::min<int64_t>(remaining, int64_t(Chunk)));
    std::unique_ptr<uint8_t, void (*)(uint8_t *)> storage(AllocateScanBuffer(capacity), FreeScanBuffer);
    if (!storage)
        throw EFileError(FileErrorText(NoMemory, fileName));
    uint8_t *const into = storage.get() + Lead;
    size_t kept = 0;
    int64_t next = 0; // file offset of the next read
    while (remaining > 0) {
        const size_t want = size_t(std::min<int64_t>(remaining, int64_t(Chunk)));
        const size_t r = file.ReadSome(next, into, want);
        if (r == 0)
            break;
        const int64_t from = next - int64_t(kept); // file offset of into - kept
        remaining -= int64_t(r);
        next += int64_t(r);
        const size_t len = kept + r;
        const int64_t found = FindMarkerInBuffer(into - kept, len);
        if (found >= 0)
            return from + found;
        // A marker across the chunk boundary has at most 13 bytes on this side.
        const size_t keep = std::min(len, Carry);
        std::memmove(into - keep, into + r - keep, keep);
        kept = keep;
    }
    return -1;
}
