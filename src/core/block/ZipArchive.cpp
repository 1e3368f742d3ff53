/*
 * Reads a zip's structure from its end backwards, without touching a file itself: the caller asks
 * Need for a range, brings those bytes to Give, and repeats while Wants holds. State decides which
 * method gets the bytes: ReadEnd, ReadEnd64 where there is a ZIP64 record, then ReadDirectory,
 * which fills Entries. Select then starts two rounds of ReadLocal, which set the member's
 * DataOffset. A refused Give ends the reader in sFailed. The member's data goes through TZipCheck,
 * apart from the reader: Add for each piece, then End.
 */
#include "ZipArchive.h"
#include "BlockCodec.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {
constexpr uint32_t LocalSignature = 0x04034b50;
constexpr uint32_t CentralSignature = 0x02014b50;
constexpr uint32_t EndSignature = 0x06054b50;
constexpr uint32_t End64Signature = 0x06064b50;
constexpr uint32_t Locator64Signature = 0x07064b50;
constexpr size_t EndSize = 22, LocatorSize = 20, End64Size = 56, CentralSize = 46, LocalSize = 30;
// The end record lies within its own size and the longest comment of the file's end.
constexpr size_t TailSize = EndSize + 0xFFFF;
// A directory larger than this lists more members than a ROM's zip has; the
// page's memory holds it whole.
constexpr int64_t DirectoryLimit = int64_t(8) << 20;
constexpr uint16_t FlagEncrypted = 1, FlagDescriptor = 8;

uint16_t U16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
// Built byte by byte, so neither the alignment of p nor the host's byte order matters: 50 4B 03 04
// gives 0x04034b50.
uint32_t U32(const uint8_t *p) { return uint32_t(U16(p)) | uint32_t(U16(p + 2)) << 16; }
uint64_t U64(const uint8_t *p) { return uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32; }

// The ZIP64 extra field's values, in its order, for those the fixed fields
// hold as all ones. False where the field is missing or short.
bool Zip64Sizes(const uint8_t *extra, size_t n, bool wantSize, bool wantCompressed, bool wantOffset, uint64_t &size,
                uint64_t &compressed, uint64_t &offset)
{
    // Each extra field is an id and a length of two bytes each, then its data. Fewer than four
    // bytes left over are ignored.
    for (size_t at = 0; at + 4 <= n;) {
        const uint16_t id = U16(extra + at), len = U16(extra + at + 2);
        if (at + 4 + len > n)
            return false;
        if (id == 0x0001) {
            const uint8_t *p = extra + at + 4;
            size_t left = len;
            // A value not wanted is absent from the field, so p stays where it is: with only the
            // offset wanted, the first eight bytes are the offset. The calls below must keep the
            // order size, compressed, offset.
            const auto take = [&](bool want, uint64_t &into) {
                if (!want)
                    return true;
                if (left < 8)
                    return false;
                into = U64(p);
                p += 8;
                left -= 8;
                return true;
            };
            return take(wantSize, size) && take(wantCompressed, compressed) && take(wantOffset, offset);
        }
        at += 4 + len;
    }
    // Without a ZIP64 field the entry is good only if none of its fixed fields was all ones.
    return !wantSize && !wantCompressed && !wantOffset;
}

bool EndsWithNds(const std::string &name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    // Lowers ASCII letters only, so the locale plays no part and other bytes of the name stay as
    // stored.
    for (char &c : tail)
        c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return tail == ".nds";
}

// Table 0 is the usual one-byte CRC table for the reflected polynomial. Table k gives the effect
// of a byte followed by k zero bytes, worked out from table k - 1, which is why k runs upwards.
std::array<std::array<uint32_t, 256>, 8> MakeCrcTables()
{
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}
} // namespace

uint32_t ZipCrc32(uint32_t crc, const uint8_t *p, size_t n)
{
    // Eight bytes a step (slicing by eight): a ROM of hundreds of megabytes
    // is checked at the pace of its reading.
    static const auto T = MakeCrcTables();
    // Inverted here and again on return, so the result of one call can be passed as crc to the
    // next; the first call starts from 0.
    uint32_t c = ~crc;
    for (; n >= 8; p += 8, n -= 8) {
        const uint32_t lo = c ^ U32(p), hi = U32(p + 4);
        // The first of the eight bytes has seven after it and so uses T[7], the last T[0]. The CRC
        // so far is mixed into the first four only.
        c = T[7][lo & 0xFF] ^ T[6][lo >> 8 & 0xFF] ^ T[5][lo >> 16 & 0xFF] ^ T[4][lo >> 24] ^ T[3][hi & 0xFF] ^
            T[2][hi >> 8 & 0xFF] ^ T[1][hi >> 16 & 0xFF] ^ T[0][hi >> 24];
    }
    // The last 0 to 7 bytes, one at a time.
    for (; n > 0; ++p, --n)
        c = T[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return ~c;
}

bool LooksLikeZip(const uint8_t *first, size_t n)
{
    return n >= 4 && (U32(first) == LocalSignature || U32(first) == EndSignature);
}

TZipReader::TZipReader(int64_t zipSize, std::string zipName) : ZipSize(zipSize), Zip(std::move(zipName))
{
    // Asks for at most the last 65557 bytes (22 + 65535); a shorter file is asked for whole, from
    // offset 0.
    const int64_t tail = std::min<int64_t>(zipSize, int64_t(TailSize));
    Wanted = {zipSize - tail, tail};
}

bool TZipReader::Wants() const
{
    return State == sEnd || State == sEnd64 || State == sDirectory || State == sLocalFixed || State == sLocal;
}

TZipNeed TZipReader::Need() const { return Wants() ? Wanted : TZipNeed{}; }

TFault TZipReader::Refuse(TFaultKind kind, const TZipMember *member) const
{
    // Only builds the fault and leaves State alone. Give turns it into sFailed, while a member
    // refused by Select leaves the list usable for another.
    TFault f;
    f.Kind = kind;
    f.File = Zip;
    if (member)
        f.Other = member->Name;
    f.FileSize = ZipSize;
    return f;
}

TFault TZipReader::Give(const uint8_t *bytes, size_t n)
{
    if (!Wants() || int64_t(n) != Wanted.Size) {
        // Fewer bytes than asked: the file ends sooner than its size said.
        const bool local = State == sLocal || State == sLocalFixed;
        // Set only after local is worked out, since that reads State. A Give while nothing is
        // wanted ends here too.
        State = sFailed;
        return Refuse(local ? fkZipPastEnd : fkZipUnreadable, local ? &Entries[Chosen] : nullptr);
    }
    TFault f;
    switch (State) {
    case sEnd: f = ReadEnd(bytes, n); break;
    case sEnd64: f = ReadEnd64(bytes, n); break;
    case sDirectory: f = ReadDirectory(bytes, n); break;
    case sLocalFixed:
    case sLocal: f = ReadLocal(bytes, n); break;
    default: break;
    }
    // Must follow the call: a method may have moved State on before it refused, as ReadLocal does
    // with sLocal.
    if (f)
        State = sFailed;
    return f;
}

TFault TZipReader::ReadEnd(const uint8_t *tail, size_t n)
{
    // The last end record whose comment reaches the file's very end: a
    // signature inside a comment is no end record.
    const int64_t tailStart = ZipSize - int64_t(n);
    bool found = false;
    // Starts at n - EndSize, the last place a record fits, and goes back to 0. With fewer than 22
    // bytes the loop does not run.
    for (size_t at = n >= EndSize ? n - EndSize + 1 : 0; at-- > 0 && !found;) {
        const uint8_t *e = tail + at;
        // In a tail of 1000 bytes, a record with a 10-byte comment counts only at 968, as 968 + 22
        // + 10 = 1000.
        if (U32(e) != EndSignature || at + EndSize + U16(e + 20) != n)
            continue;
        found = true;
        const uint16_t disk = U16(e + 4), directoryDisk = U16(e + 6);
        const uint64_t count = U16(e + 10);
        // One part of a split zip, or counts that disagree.
        if ((disk != 0 && disk != 0xFFFF) || (directoryDisk != 0 && directoryDisk != 0xFFFF) || U16(e + 8) != count)
            return Refuse(fkZipUnreadable);
        Count = count;
        DirectorySize = U32(e + 12);
        DirectoryOffset = U32(e + 16);
        // From a place in the tail to an offset in the file.
        DirectoryEnd = tailStart + int64_t(at);
        // ZIP64: its locator right before, pointing at its own end record.
        if (at >= LocatorSize && U32(e - LocatorSize) == Locator64Signature) {
            // The record (56 bytes) and the locator (20) must both fit before the end record: with
            // that at 1076, the ZIP64 record starts at 1000 or earlier. DirectoryEnd is tested
            // against their sum first, so the subtraction cannot go below zero.
            const uint64_t record = U64(e - LocatorSize + 8);
            if (U32(e - LocatorSize + 4) != 0 || U32(e - LocatorSize + 16) > 1 ||
                DirectoryEnd < int64_t(LocatorSize + End64Size) ||
                record > uint64_t(DirectoryEnd - int64_t(LocatorSize + End64Size)))
                return Refuse(fkZipUnreadable);
            // The directory now has to end where the ZIP64 record begins, which ReadEnd64 checks.
            DirectoryEnd = int64_t(record);
            State = sEnd64;
            Wanted = {int64_t(record), int64_t(End64Size)};
            return {};
        }
        if (count == 0xFFFF || uint32_t(DirectorySize) == 0xFFFFFFFF || uint32_t(DirectoryOffset) == 0xFFFFFFFF)
            return Refuse(fkZipUnreadable); // a ZIP64 value without its record
    }
    if (!found)
        return Refuse(fkZipUnreadable);
    // The directory must run right up to the records after it, so a zip with bytes put in front
    // and its offsets not adjusted is refused. An empty zip passes with size 0; the caller still
    // Gives those 0 bytes to reach sListed.
    if (DirectoryOffset + DirectorySize != DirectoryEnd || DirectorySize > DirectoryLimit)
        return Refuse(fkZipUnreadable);
    State = sDirectory;
    Wanted = {DirectoryOffset, DirectorySize};
    return {};
}

TFault TZipReader::ReadEnd64(const uint8_t *r, size_t n)
{
    if (n < End64Size || U32(r) != End64Signature || U32(r + 16) != 0 || U32(r + 20) != 0 || U64(r + 24) != U64(r + 32))
        return Refuse(fkZipUnreadable);
    Count = U64(r + 32);
    const uint64_t size = U64(r + 40), offset = U64(r + 48);
    // Size and offset are each bounded before they are added, so the unsigned sum cannot wrap
    // round to DirectoryEnd.
    if (size > uint64_t(DirectoryLimit) || offset > uint64_t(DirectoryEnd) || offset + size != uint64_t(DirectoryEnd))
        return Refuse(fkZipUnreadable);
    DirectorySize = int64_t(size);
    DirectoryOffset = int64_t(offset);
    State = sDirectory;
    Wanted = {DirectoryOffset, DirectorySize};
    return {};
}

TFault TZipReader::ReadDirectory(const uint8_t *d, size_t n)
{
    // Each entry takes at least its fixed part: a count beyond that is a lie.
    if (Count > n / CentralSize)
        return Refuse(fkZipUnreadable);
    Entries.clear();
    // Bounded by the check above: a directory of at most 8 MiB holds no more than 182361 entries
    // of 46 bytes.
    Entries.reserve(size_t(Count));
    size_t at = 0;
    for (uint64_t i = 0; i < Count; ++i) {
        if (at + CentralSize > n || U32(d + at) != CentralSignature)
            return Refuse(fkZipUnreadable);
        const uint8_t *e = d + at;
        const size_t nameLen = U16(e + 28), extraLen = U16(e + 30), commentLen = U16(e + 32);
        // Must come before the name and the extra field are read, as their lengths are the zip's
        // own word.
        if (at + CentralSize + nameLen + extraLen + commentLen > n)
            return Refuse(fkZipUnreadable);
        TZipMember m;
        m.Flags = U16(e + 8);
        m.Method = U16(e + 10);
        m.Crc = U32(e + 16);
        uint64_t compressed = U32(e + 20), size = U32(e + 24), offset = U32(e + 42);
        m.Name.assign(reinterpret_cast<const char *>(e + CentralSize), nameLen);
        // The three tests are worked out before the call, so writing the real sizes through the
        // references does not change what is wanted.
        if (!Zip64Sizes(e + CentralSize + nameLen, extraLen, size == 0xFFFFFFFF, compressed == 0xFFFFFFFF,
                        offset == 0xFFFFFFFF, size, compressed, offset))
            return Refuse(fkZipUnreadable);
        const uint16_t startDisk = U16(e + 34);
        if (startDisk != 0 && startDisk != 0xFFFF)
            return Refuse(fkZipUnreadable);
        // Beyond the zip, whatever its lengths: no sum below can overflow.
        if (offset >= uint64_t(ZipSize) || compressed > uint64_t(ZipSize) || size > uint64_t(INT64_MAX / 2)) {
            m.HeaderOffset = int64_t(std::min<uint64_t>(offset, uint64_t(ZipSize)));
            return Refuse(fkZipPastEnd, &m);
        }
        m.CompressedSize = int64_t(compressed);
        m.Size = int64_t(size);
        m.HeaderOffset = int64_t(offset);
        Entries.push_back(std::move(m));
        at += CentralSize + nameLen + extraLen + commentLen;
    }
    // The counted entries must fill the directory exactly; bytes left over mean that count and
    // size disagree.
    if (at != n)
        return Refuse(fkZipUnreadable);
    // Each member's data ends before the next member's header and before
    // the directory: members that share bytes are how a small zip claims
    // endless output, and no ROM zip has them.
    std::vector<size_t> order(Entries.size());
    // Indexes are sorted, not Entries: the directory's order stays, and with it the indexes that
    // Roms and Find hand out.
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return Entries[a].HeaderOffset < Entries[b].HeaderOffset; });
    for (size_t k = 0; k < order.size(); ++k) {
        TZipMember &m = Entries[order[k]];
        // Two entries with the same header offset give the first a Limit equal to its own start,
        // so it is refused as overlapping.
        m.Limit = k + 1 < order.size() ? Entries[order[k + 1]].HeaderOffset : DirectoryOffset;
        // The least the member can take, as the local extra field's length is not known yet. A
        // header at 0 with a 9-byte name and 1000 compressed bytes ends at 1039 or later;
        // ReadLocal repeats the test with the real header length.
        const int64_t least = m.HeaderOffset + int64_t(LocalSize + m.Name.size()) + m.CompressedSize;
        if (least > ZipSize)
            return Refuse(fkZipPastEnd, &m);
        if (least > m.Limit)
            return Refuse(fkZipOverlap, &m);
    }
    State = sListed;
    return {};
}

std::vector<size_t> TZipReader::Roms() const
{
    std::vector<size_t> roms;
    // Searching from position 0 only makes rfind a test of the prefix.
    for (size_t i = 0; i < Entries.size(); ++i)
        if (EndsWithNds(Entries[i].Name) && Entries[i].Name.rfind("__MACOSX/", 0) != 0)
            roms.push_back(i);
    return roms;
}

TFault TZipReader::Find(const std::string &name, size_t &index) const
{
    for (size_t i = 0; i < Entries.size(); ++i)
        if (Entries[i].Name == name) {
            index = i;
            return {};
        }
    TFault f = Refuse(fkZipNoMember);
    f.Other = name;
    return f;
}

TFault TZipReader::OnlyRom(size_t &index) const
{
    const std::vector<size_t> roms = Roms();
    if (roms.size() == 1) {
        index = roms[0];
        return {};
    }
    // The fault carries the number of ROMs and their names, joined by commas, so a face can list
    // them.
    TFault f = Refuse(roms.empty() ? fkZipNoRom : fkZipSeveral);
    f.Count = int64_t(roms.size());
    for (const size_t i : roms)
        f.Other += (f.Other.empty() ? "" : ", ") + Entries[i].Name;
    return f;
}

TFault TZipReader::Select(size_t index)
{
    // Also refused while another member's header is still being read: finish its Need and Give
    // first.
    if (!Listed() || index >= Entries.size())
        return Refuse(fkZipUnreadable);
    Chosen = index;
    TZipMember &m = Entries[index];
    // Forgets an earlier reading, so the offset is known again only after this header is checked.
    m.DataOffset = -1;
    if (m.Flags & FlagEncrypted)
        return Refuse(fkZipEncrypted, &m);
    if (m.Method != ZipStored && m.Method != ZipDeflated) {
        TFault f = Refuse(fkZipMethod, &m);
        f.Method = m.Method;
        return f;
    }
    // Tested here and not in ReadDirectory, so one huge member does not keep the others from being
    // listed and chosen.
    if (m.Size >= ScanSizeLimit) {
        TFault f = Refuse(fkZipTooLarge, &m);
        f.Declared = m.Size;
        return f;
    }
    // Stored bytes are the member's bytes: a size that differs is a lie.
    if (m.Method == ZipStored && m.CompressedSize != m.Size) {
        TFault f = Refuse(m.CompressedSize > m.Size ? fkZipLonger : fkZipShorter, &m);
        f.Have = m.CompressedSize;
        f.Declared = m.Size;
        return f;
    }
    // The header is read in two rounds: its fixed 30 bytes tell the lengths of the name and extra
    // field, then the whole is asked for.
    State = sLocalFixed;
    Wanted = {m.HeaderOffset, int64_t(LocalSize)};
    return {};
}

TFault TZipReader::ReadLocal(const uint8_t *h, size_t n)
{
    TZipMember &m = Entries[Chosen];
    // Give has matched n to the size asked for, at least 30 in both rounds, so the fixed fields
    // can be read.
    if (U32(h) != LocalSignature)
        return Refuse(fkZipHeader, &m);
    const size_t nameLen = U16(h + 26), extraLen = U16(h + 28);
    if (State == sLocalFixed) {
        State = sLocal;
        // From the same offset again: a 9-byte name and 20 bytes of extra field make 59 bytes.
        Wanted = {m.HeaderOffset, int64_t(LocalSize + nameLen + extraLen)};
        if (m.HeaderOffset + Wanted.Size > ZipSize)
            return Refuse(fkZipPastEnd, &m);
        return {};
    }
    const uint16_t flags = U16(h + 6);
    // The lengths come from the second reading; n is compared first, so the name compared below
    // lies within the bytes given even if the file changed between the rounds.
    if (n != LocalSize + nameLen + extraLen || U16(h + 8) != m.Method ||
        (flags & FlagEncrypted) != (m.Flags & FlagEncrypted) || nameLen != m.Name.size() ||
        std::memcmp(h + LocalSize, m.Name.data(), nameLen) != 0)
        return Refuse(fkZipHeader, &m);
    // Where the sizes follow the data (a stream's zip), the header holds
    // none; else they are the directory's.
    if (!(flags & FlagDescriptor)) {
        // A local header has no offset field, so none is wanted from its ZIP64 values.
        uint64_t compressed = U32(h + 18), size = U32(h + 22), ignored = 0;
        if (U32(h + 14) != m.Crc ||
            !Zip64Sizes(h + LocalSize + nameLen, extraLen, size == 0xFFFFFFFF, compressed == 0xFFFFFFFF, false, size,
                        compressed, ignored) ||
            compressed != uint64_t(m.CompressedSize) || size != uint64_t(m.Size))
            return Refuse(fkZipHeader, &m);
    }
    // Here n is the whole header: with the 59 bytes above, data begins at 59 and 1000 compressed
    // bytes end at 1059, which must not pass Limit.
    const int64_t data = m.HeaderOffset + int64_t(n);
    if (data + m.CompressedSize > ZipSize)
        return Refuse(fkZipPastEnd, &m);
    if (data + m.CompressedSize > m.Limit)
        return Refuse(fkZipOverlap, &m);
    m.DataOffset = data;
    State = sReady;
    return {};
}

// Keeps its own copy of the member, so the reader may go on to another while this check runs.
TZipCheck::TZipCheck(const TZipMember &member, std::string zipName) : Member(member), Zip(std::move(zipName)) {}

TFault TZipCheck::Refuse(TFaultKind kind) const
{
    TFault f;
    f.Kind = kind;
    f.File = Zip;
    f.Other = Member.Name;
    f.Have = Got;
    f.Declared = Member.Size;
    return f;
}

TFault TZipCheck::Add(const uint8_t *bytes, size_t n)
{
    // Got never passes Size, so the subtraction cannot go negative. With 900 of 1000 bytes in, a
    // piece of 101 is refused whole and Got stays 900.
    if (int64_t(n) > Member.Size - Got)
        return Refuse(fkZipLonger);
    Crc = ZipCrc32(Crc, bytes, n);
    Got += int64_t(n);
    return {};
}

TFault TZipCheck::End() const
{
    // The count is tested before the CRC, so data cut short is reported as such and not as a wrong
    // checksum.
    if (Got != Member.Size)
        return Refuse(fkZipShorter);
    if (Crc != Member.Crc)
        return Refuse(fkZipCrc);
    return {};
}

// Have in the fault tells how many bytes came out before the inflate failed.
TFault TZipCheck::Damaged() const { return Refuse(fkZipInflate); }
