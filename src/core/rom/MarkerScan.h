#pragma once
// Finding the first "NetworkSetting" marker in a file (in a buffer:
// BlockCodec.h).
#include "BlockCodec.h"
#include <cstddef>
#include <cstdint>
#include <functional>

#include <QByteArray>

class TRomFile;
// What a scan saw besides the marker's offset: the file's size, and the
// bytes from the marker on that its reads brought (up to a block's size),
// so that the block needs no read of its own.
struct TScanSeen {
    int64_t FileSize = 0;
    QByteArray Block;
};
constexpr size_t ScanChunkSize = size_t(1) << 20;
// The offset of the first marker in the open file, counted from its first
// byte, or -1. Empty files and files of 2 GiB or more raise EFileError
// naming the file, and so does a read's error before the marker. A file of
// more than one chunk is read two chunks at once, the second on a thread
// of its own, where the system's reads allow it (ScanReadLanes); the scan
// returns once both are done.
int64_t ScanForMarker(TRomFile &file, size_t chunkSize = ScanChunkSize, TScanSeen *seen = nullptr);
// The same over any source of a ROM's bytes (a zip's member as it is
// inflated): size of them, read as TRomFile::ReadSome reads, each read at
// the offset where the one before ended; name for the faults.
using TScanRead = std::function<size_t(int64_t offset, uint8_t *into, size_t n)>;
int64_t ScanForMarkerIn(const QString &name, int64_t size, const TScanRead &read, size_t chunkSize = ScanChunkSize,
                        TScanSeen *seen = nullptr);
