// A zip member's bytes on the desktop: stored ones read as they are,
// deflated ones inflated by zlib, a buffer of the compressed data at a time.
#include "AppError.h"
#include "RomFile.h"
#include "ZipRom.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <vector>

struct TZipStream::TInflate {
    z_stream Z = {};
    std::vector<uint8_t> In;
    bool Ended = false;
    // The compressed data a read brings: zlib's window is 32 KiB, the
    // system's reads cost little beyond this.
    static constexpr size_t InSize = size_t(256) << 10;
    TInflate()
    {
        // Raw deflate (no zlib header): a zip's members are stored so.
        if (inflateInit2(&Z, -MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
    }
    ~TInflate() { inflateEnd(&Z); }
};

TZipStream::TZipStream(TRomFile &zip, const TZipMember &member)
    : Zip(zip), Check(member, zip.Name().toStdString()), Member(member), NextIn(member.DataOffset)
{
    if (Member.Method == ZipDeflated)
        Inflate = std::make_unique<TInflate>();
}

TZipStream::~TZipStream() = default;

size_t TZipStream::Read(uint8_t *into, size_t n)
{
    if (Ended)
        return 0;
    const int64_t dataEnd = Member.DataOffset + Member.CompressedSize;
    n = std::min<size_t>(n, UINT_MAX);
    size_t got = 0;
    if (!Inflate) {
        // Stored: the directory's size is the member's (TZipReader::Select).
        const size_t want = size_t(std::min<int64_t>(int64_t(n), dataEnd - NextIn));
        got = want ? Zip.ReadSome(NextIn, into, want) : 0;
        NextIn += int64_t(got);
    } else {
        TInflate &z = *Inflate;
        while (got == 0 && !z.Ended) {
            if (z.Z.avail_in == 0 && NextIn < dataEnd) {
                z.In.resize(TInflate::InSize);
                const size_t r = Zip.ReadSome(NextIn, z.In.data(),
                                              size_t(std::min<int64_t>(int64_t(z.In.size()), dataEnd - NextIn)));
                if (r == 0)
                    Raise(Check.Damaged()); // the zip became shorter
                NextIn += int64_t(r);
                z.Z.next_in = z.In.data();
                z.Z.avail_in = uInt(r);
            }
            z.Z.next_out = into;
            z.Z.avail_out = uInt(n);
            const int rc = inflate(&z.Z, Z_NO_FLUSH);
            got = n - z.Z.avail_out;
            if (rc == Z_STREAM_END)
                z.Ended = true;
            else if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.Z.avail_in == 0 && NextIn < dataEnd))
                // Damaged data, or its end before the stream's.
                Raise(Check.Damaged());
            // Each read's output is the caller's buffer: however much the
            // data would inflate to, no more is ever made at once.
            if (got)
                break;
        }
    }
    if (got) {
        if (const TFault fault = Check.Add(into, got))
            Raise(fault);
        return got;
    }
    Ended = true;
    if (const TFault fault = Check.End())
        Raise(fault);
    return 0;
}
