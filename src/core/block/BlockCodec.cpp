/*
 * Finds the marker of the 176-byte block, turns the block into a record and back, and reads an
 * integer from a field's text. FindMarkerInBuffer turns a length into a count of start offsets and
 * hands it to the AVX2 or the SSE2 search; both take whole vectors and leave the rest to
 * FindMarkerTail. TMarkerStream runs that same search on each chunk with the end of the one before
 * put in front of it, then gathers the block, so its chunks must come in the ROM's order. Failures
 * come back as -1 or false.
 */
#include "BlockCodec.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

static uint32_t GetLE32(const uint8_t *p)
{
    // Built from single bytes, so neither the machine's byte order nor p's alignment matters: 78
    // 56 34 12 gives 0x12345678. The casts come before the shifts, as a byte promoted to int could
    // be shifted into its sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static void PutLE32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Reads exactly 176 bytes, which the caller must have. ID and Trailer are copied whole, so
// decoding and encoding an unedited record gives back the same bytes.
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

void EncodeNetworkSetting(const TNetworkSetting &s, uint8_t *bytes)
{
    std::memcpy(bytes + 0, s.ID, sizeof s.ID);
    std::memcpy(bytes + 16, s.ServerName, sizeof s.ServerName);
    PutLE32(bytes + 144, s.ServerPort);
    PutLE32(bytes + 148, s.Latency);
    std::memcpy(bytes + 152, s.Trailer, sizeof s.Trailer);
}

// First start offset i with i + 14 <= n where the marker lies, or -1.
//
// The filter compares the marker's first byte ('N') at i and its last byte
// ('g') at i + 13 for a whole vector of start offsets at once; only
// candidates that pass both are compared in full. A run of 'N' alone (or of
// 'g' alone) never passes, so no input makes the scan slow.
static int64_t FindMarkerTail(const uint8_t *p, size_t i, size_t starts)
{
    // i may already equal starts, when the vectors left nothing. p[i + 13] stays inside the buffer
    // because starts is n - 13.
    for (; i < starts; ++i)
        if (p[i] == 'N' && p[i + NetworkSettingMarkerSize - 1] == 'g' &&
            std::memcmp(p + i, NetworkSettingMarker, NetworkSettingMarkerSize) == 0)
            return int64_t(i);
    return -1;
}

#if defined(__x86_64__) || defined(__i386__) || defined(__SSE2__)
static bool FullMatchAt(const uint8_t *p)
{
    // Compares the 12 inner bytes only: right just for candidates whose first and last byte the
    // filter has matched.
    return std::memcmp(p + 1, NetworkSettingMarker + 1, NetworkSettingMarkerSize - 2) == 0;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// The attribute allows AVX2 instructions in this function alone, so it may be called only where
// the processor has them.
__attribute__((target("avx2"))) static int64_t FindMarkerAvx2(const uint8_t *p, size_t starts)
{
    constexpr size_t Last = NetworkSettingMarkerSize - 1;
    const __m256i first = _mm256_set1_epi8('N');
    const __m256i last = _mm256_set1_epi8('g');
    size_t i = 0;
    // The furthest byte loaded is i + 32 + 13 + 31 = i + 76; with i + 64 <= n - 13 that is at most
    // n - 1.
    for (; i + 64 <= starts; i += 64) {
        const __m256i e0 = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i)), first),
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + Last)), last));
        const __m256i e1 = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 32)), first),
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 32 + Last)), last));
        const __m256i any = _mm256_or_si256(e0, e1);
        if (_mm256_testz_si256(any, any))
            continue;
        // movemask returns an int: without the cast to uint32_t, a match at bit 31 would be
        // sign-extended over e1's half.
        uint64_t mask = uint64_t(uint32_t(_mm256_movemask_epi8(e0))) | uint64_t(uint32_t(_mm256_movemask_epi8(e1)))
                                                                           << 32;
        while (mask) {
            // The lowest bit is the earliest offset, so the first full match is the first marker.
            const unsigned bit = unsigned(__builtin_ctzll(mask));
            if (FullMatchAt(p + i + bit))
                return int64_t(i + bit);
            mask &= mask - 1;
        }
    }
    return FindMarkerTail(p, i, starts);
}
#endif

// Built without SSE2, i stays 0 and the tail search does all the work.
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
    // A shorter buffer would make the unsigned subtraction below wrap to a huge count.
    if (n < size_t(NetworkSettingMarkerSize))
        return -1;
    // 20 bytes give 7 starts, 0 to 6: a marker at 6 ends on the last byte.
    const size_t starts = n - NetworkSettingMarkerSize + 1;
#if defined(__x86_64__) || defined(__i386__)
    if (ScanUsesAvx2)
        return FindMarkerAvx2(p, starts);
#endif
    return FindMarkerSse2(p, starts);
}

void SetServerNameBytes(TNetworkSetting &setting, const uint8_t *name, size_t size)
{
    std::memset(setting.ServerName, 0, sizeof setting.ServerName);
    // A name of 127 bytes or more is cut to 126, so a zero byte always ends it.
    std::memcpy(setting.ServerName, name, size < ServerNameLimit ? size : ServerNameLimit - 1);
}

size_t ServerNameLength(const TNetworkSetting &setting)
{
    // Bounded, since a block as read may hold no zero byte: the length is then 128.
    return strnlen(reinterpret_cast<const char *>(setting.ServerName), sizeof setting.ServerName);
}

// The sign comes before the prefix: "-$10" is -16. value is written only on success.
bool TryStrToIntUtf16(std::u16string_view text, int32_t &value)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Refuses a text without digits: "", "-", "$" or "0x".
    if (i >= n)
        return false;
    // Accumulate the magnitude in 64 bits and stop as soon as it leaves the
    // range that a signed 32-bit value can take with this sign.
    const uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
    uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i];
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        magnitude = magnitude * base + digit;
        // Tested after each digit, so the magnitude is at most 2^31 before the next step and
        // cannot overflow 64 bits.
        if (magnitude > limit)
            return false;
    }
    // Negated in 64 bits, because 2147483648 itself does not fit an int32_t.
    value = negative ? int32_t(-int64_t(magnitude)) : int32_t(magnitude);
    return true;
}

TMarkerStream::TMarkerStream(int64_t size) : SearchEnd(MarkerSearchLength(size)) {}

int64_t TMarkerStream::Give(uint8_t *chunk, size_t n)
{
    const int64_t from = Next - int64_t(Kept); // the ROM's offset of chunk - Kept
    Next += int64_t(n);
    if (Offset < 0) {
        uint8_t *const start = chunk - Kept;
        std::memcpy(start, Carried, Kept);
        const size_t len = Kept + n;
        // The clamp gives 0 once the chunk starts beyond SearchEnd, where the difference is
        // negative and would turn into a huge size.
        const int64_t found = FindMarkerInBuffer(start, size_t(std::clamp<int64_t>(SearchEnd - from, 0, int64_t(len))));
        if (found < 0) {
            // 13 bytes cannot hold a whole marker, so none is missed or searched twice. Chunks
            // shorter than that add up: two of 5 bytes leave 10 kept.
            Kept = std::min(len, MarkerCarry);
            std::memcpy(Carried, start + len - Kept, Kept);
            return -1;
        }
        Offset = from + found;
        Got = std::min(len - size_t(found), sizeof Gathered);
        std::memcpy(Gathered, start + found, Got);
        return Offset;
    }
    // After the marker: the rest of the block as it passes.
    const int64_t at = Offset + int64_t(Got); // the next byte the block wants
    const int64_t chunkFrom = Next - int64_t(n);
    if (Got < sizeof Gathered && at >= chunkFrom && at < Next) {
        // With 100 bytes gathered from the marker's chunk, the next one gives at most 76.
        const size_t take = std::min(sizeof Gathered - Got, size_t(Next - at));
        std::memcpy(Gathered + Got, chunk + (at - chunkFrom), take);
        Got += take;
    }
    return Offset;
}
