#include "MarkerScan.h"
#include "AppError.h"
#include "BlockRules.h"
#include "RomFile.h"
#include "_SplitML.h"

#include <algorithm>
#include <cstring>
#include <memory>

int64_t ScanForMarker(TRomFile &file, size_t chunkSize, TScanSeen *seen)
{
    const int64_t size = file.Size();
    return ScanForMarkerIn(
        file.Name(), size, [&file](int64_t offset, uint8_t *into, size_t n) { return file.ReadSome(offset, into, n); }, chunkSize, seen);
}

int64_t ScanForMarkerIn(const QString &fileName, int64_t size, const TScanRead &read, size_t Chunk, TScanSeen *seen)
{
    constexpr size_t Carry = NetworkSettingMarkerSize - 1;
    if (TFault fault = ScanSizeFault(size)) {
        fault.File = fileName.toStdString();
        throw EFileError(fault);
    }
    if (seen)
        seen->FileSize = size;
    // The search ends short of the file's end; the reads go on to it, so
    // that a block at the very end comes with them.
    const int64_t searchEnd = MarkerSearchLength(size);
    int64_t remaining = size;
    // The reads land on the start of a cache line, where the system copies
    // fastest; the bytes carried over from the chunk before lie just in
    // front. Not zeroed, and no larger than the file needs: every page of it
    // that is touched costs a fault, and the reads fill what is used.
    constexpr size_t Lead = 64;
    static_assert(Lead >= Carry);
    const size_t capacity = Lead + size_t(std::min<int64_t>(remaining, int64_t(Chunk)));
    std::unique_ptr<uint8_t, void (*)(uint8_t *)> storage(AllocateScanBuffer(capacity), FreeScanBuffer);
    if (!storage)
        throw EFileError(FileFault(fkNoMemory, fileName));
    uint8_t *const into = storage.get() + Lead;
    size_t kept = 0;
    int64_t next = 0; // file offset of the next read
    while (remaining > 0) {
        const size_t want = size_t(std::min<int64_t>(remaining, int64_t(Chunk)));
        const size_t r = read(next, into, want);
        if (r == 0)
            break;
        const int64_t from = next - int64_t(kept); // file offset of into - kept
        remaining -= int64_t(r);
        next += int64_t(r);
        const size_t len = kept + r;
        const int64_t found = FindMarkerInBuffer(into - kept, size_t(std::min<int64_t>(int64_t(len), searchEnd - from)));
        if (found >= 0) {
            if (seen) {
                const size_t have = std::min(len - size_t(found), size_t(NetworkSettingSize));
                seen->Block = QByteArray(reinterpret_cast<const char *>(into - kept + found), qsizetype(have));
            }
            return from + found;
        }
        // A marker across the chunk boundary has at most 13 bytes on this side.
        const size_t keep = std::min(len, Carry);
        std::memmove(into - keep, into + r - keep, keep);
        kept = keep;
    }
    return -1;
}
