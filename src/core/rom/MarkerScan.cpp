#include "MarkerScan.h"
#include "AppError.h"
#include "BlockRules.h"
#include "RomFile.h"
#include "ScanBuffer.h"
#include "_SplitML.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

namespace {

constexpr size_t Carry = MarkerCarry;

// Where a lane of the scan stopped, and why: the chunk, and what it found
// there. A lane stops at the first of these.
struct TLane {
    enum TStop { sNone, sFound, sEnd, sFailed };
    uint8_t *Buffer = nullptr; // a chunk's bytes start at Buffer, the Carry before it lie in front
    TStop Stop = sNone;
    int64_t Chunk = std::numeric_limits<int64_t>::max();
    int64_t Offset = -1;             // sFound: the marker's, in the file
    const uint8_t *Marker = nullptr; // sFound: where it lies in Buffer
    size_t Have = 0;                 // sFound: the bytes from it on that the read brought
    int Error = 0;                   // sFailed: the system's
};

// The chunks of a file, taken in turn by the lanes as each is done. Each
// lane reads a chunk together with the Carry bytes before it, which holds
// any marker across the edge whole, and searches it: the lanes share no
// bytes, so neither waits for the other, and one lane's search runs beside
// the other's read. A read error is only a lane's stop like the others:
// the stop in the first chunk decides, as if the chunks had been read one
// after the other, so a marker before a bad chunk is found as it was.
class TScanChunks {
public:
    TScanChunks(TRomFile &file, int64_t size, size_t chunk)
        : File(file), Size(size), Chunk(chunk), Count((size + int64_t(chunk) - 1) / int64_t(chunk)),
          SearchEnd(MarkerSearchLength(size))
    {
    }
    int64_t Chunks() const { return Count; }
    // Never raises: a lane may run on a thread of its own.
    void Run(TLane &lane)
    {
        for (;;) {
            const int64_t k = Next.fetch_add(1, std::memory_order_relaxed);
            // A chunk after a lane's stop cannot change the outcome.
            if (k >= Count || k > Limit.load(std::memory_order_relaxed))
                return;
            const int64_t start = k * int64_t(Chunk);
            const int64_t from = std::max<int64_t>(0, start - int64_t(Carry));
            uint8_t *const into = lane.Buffer - (start - from);
            const size_t want = size_t(std::min<int64_t>(Size, start + int64_t(Chunk)) - from);
            size_t len = 0;
            bool end = false, failed = false;
            while (len < want && !end && !failed) {
                size_t got = 0;
                failed = !File.TryReadSome(from + int64_t(len), into + len, want - len, got, lane.Error);
                end = !failed && got == 0;
                len += got;
            }
            const int64_t found =
                FindMarkerInBuffer(into, size_t(std::clamp<int64_t>(SearchEnd - from, 0, int64_t(len))));
            if (found >= 0) {
                lane.Stop = TLane::sFound;
                lane.Offset = from + found;
                lane.Marker = into + found;
                lane.Have = std::min(len - size_t(found), size_t(NetworkSettingSize));
            } else if (failed)
                lane.Stop = TLane::sFailed;
            else if (end)
                lane.Stop = TLane::sEnd;
            else
                continue;
            lane.Chunk = k;
            int64_t limit = Limit.load(std::memory_order_relaxed);
            while (k < limit && !Limit.compare_exchange_weak(limit, k, std::memory_order_relaxed))
                ;
            return;
        }
    }

private:
    TRomFile &File;
    const int64_t Size;
    const size_t Chunk;
    const int64_t Count;
    // The search ends short of the file's end; the reads go on to it, so
    // that a block at the very end comes with them.
    const int64_t SearchEnd;
    std::atomic<int64_t> Next{0};
    // The first chunk in which a lane stopped.
    std::atomic<int64_t> Limit{std::numeric_limits<int64_t>::max()};
};

} // namespace

int64_t ScanForMarker(TRomFile &file, size_t Chunk, TScanSeen *seen)
{
    const QString &fileName = file.Name();
    const int64_t size = file.Size();
    if (TFault fault = ScanSizeFault(size)) {
        fault.File = fileName.toStdString();
        throw EFileError(fault);
    }
    if (seen)
        seen->FileSize = size;
    TScanChunks chunks(file, size, Chunk);
    // A file that one read takes whole is read in this thread: a second
    // lane would only cost its start.
    const size_t lanes = chunks.Chunks() > 1 ? ScanReadLanes() : 1;
    // A chunk lands on the start of a cache line, where the system copies
    // fastest, the Carry bytes read with it just in front. One buffer a
    // lane, each the lane's own, so no cache line goes between the two.
    // Not zeroed, and no larger than the file needs: every page of it that
    // is touched costs a fault, and the reads fill what is used.
    constexpr size_t Lead = 64;
    static_assert(Lead >= Carry);
    const size_t first = size_t(std::min<int64_t>(size, int64_t(Chunk)));
    const size_t stride = Lead + (first + Lead - 1) / Lead * Lead;
    std::unique_ptr<uint8_t, void (*)(uint8_t *)> storage(AllocateScanBuffer(lanes * stride), FreeScanBuffer);
    if (!storage)
        throw EFileError(FileFault(fkNoMemory, fileName));
    TLane lane[2];
    lane[0].Buffer = storage.get() + Lead;
    std::thread second;
    if (lanes > 1) {
        lane[1].Buffer = storage.get() + stride + Lead;
        try {
            second = std::thread([&] { chunks.Run(lane[1]); });
        } catch (const std::system_error &) {
            // No thread to be had: this lane takes every chunk.
        }
    }
    chunks.Run(lane[0]);
    if (second.joinable())
        second.join();
    const TLane &stop = lane[1].Chunk < lane[0].Chunk ? lane[1] : lane[0];
    if (stop.Stop == TLane::sFailed)
        file.FailRead(stop.Error);
    if (stop.Stop != TLane::sFound)
        return -1;
    if (seen)
        seen->Block = QByteArray(reinterpret_cast<const char *>(stop.Marker), qsizetype(stop.Have));
    return stop.Offset;
}

// A stream that comes in order (a zip member as it is inflated): one lane,
// the bytes carried from each read to the next.
int64_t ScanForMarkerIn(const QString &fileName, int64_t size, const TScanRead &read, size_t Chunk, TScanSeen *seen)
{
    if (TFault fault = ScanSizeFault(size)) {
        fault.File = fileName.toStdString();
        throw EFileError(fault);
    }
    if (seen)
        seen->FileSize = size;
    // The search ends short of the file's end; the reads go on to it, so
    // that a block at the very end comes with them.
    TMarkerStream search(size);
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
    int64_t next = 0; // file offset of the next read
    while (remaining > 0) {
        const size_t want = size_t(std::min<int64_t>(remaining, int64_t(Chunk)));
        const size_t r = read(next, into, want);
        if (r == 0)
            break;
        remaining -= int64_t(r);
        next += int64_t(r);
        if (const int64_t found = search.Give(into, r); found >= 0) {
            if (seen)
                seen->Block = QByteArray(reinterpret_cast<const char *>(search.Block()), qsizetype(search.Have()));
            return found;
        }
    }
    return -1;
}
