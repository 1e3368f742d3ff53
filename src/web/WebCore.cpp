// The web page's way into the core: plain C functions over the module's
// memory, called from app.js. (No embind: its glue builds functions from
// text at run time, which the page's script policy forbids.)
//
// The page reads the ROM in slices and hands each to wpFind; the block and
// each fault go through the rules the desktop programs apply
// (BlockRules.h); the texts are the core's, in the half the page shows.
#include "WebCore.h"

#include "BlockCodec.h"
#include "BlockFault.h"
#include "BlockRules.h"
#include "LatencyLevel.h"
#include "ZipArchive.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {
// Read is the decoded block that wpEdit starts from and AsRead the same block's raw bytes, which
// wpStillAsRead compares. wpRead alone sets them, both together, so they describe one read.
TNetworkSetting Read = {};
uint8_t AsRead[NetworkSettingSize] = {};
// UTF-8, set by wpSetFile. Say stamps it on each fault and wpZipOpen hands it to the zip reader,
// so the page sets the name before either.
std::string File;
TFault Last;
bool Unchanged = false;
// Backs the pointers that wpLevelItem, wpLevelBands, wpZipRomName and wpFaultText return. The next
// call of any of these overwrites it, so the page copies the string out first.
std::string Text;

// The page's 8-bit set is ISO 8859-1: each byte of a name shows as one
// character and goes back as it came.
bool ToLatin1(const char16_t *text, int size, std::string &bytes)
{
    bytes.clear();
    for (int i = 0; i < size; ++i) {
        // On a refusal bytes keeps the characters before the offending one; the result, not bytes,
        // tells whether the whole name fits.
        if (text[i] > 0xFF)
            return false;
        bytes.push_back(char(text[i]));
    }
    return true;
}

std::string Utf8(const char16_t *text, int size)
{
    std::string out;
    for (int i = 0; i < size; ++i) {
        uint32_t c = text[i];
        // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
        // = 0x1F600, written below as F0 9F 98 80. The ++i consumes the second half. A half
        // without its partner becomes U+FFFD, since UTF-8 cannot carry it.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < size && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // The shift binds tighter than the |, so this is 0xC0 | (c >> 6): U+00E9 gives C3 A9.
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Takes the fault by value to put the file's name in. A result of no fault is stored too and so
// clears the previous one; callers test the returned kind as a condition.
int Say(TFault fault)
{
    fault.File = File;
    Last = fault;
    return Last.Kind;
}

// The zip open, its ROMs, the one chosen and its check.
std::optional<TZipReader> Zip;
// Indices into Zip->Members(). The page's rom number is a position in this list, not a member's
// index.
std::vector<size_t> ZipRoms;
// Made by the first slice or by wpZipCheckEnd, and dropped when a zip is opened, a ROM is selected
// or a pass ends, so that bytes of two passes never add up.
std::optional<TZipCheck> ZipCheck;

// A zip's faults name the zip and the member themselves.
int SayZip(const TFault &fault)
{
    Last = fault;
    return Last.Kind;
}
} // namespace

extern "C" {

WEB_EXPORT int wpFind(const uint8_t *slice, int size) { return int(FindMarkerInBuffer(slice, size_t(size))); }

struct TWebScan {
    TMarkerStream Stream;
    uint8_t *Memory = nullptr; // MarkerCarry bytes of room, then the chunk
};

WEB_EXPORT TWebScan *wpScanStart(double size, int capacity)
{
    // Neither allocation throws: a failure of either returns null, with nothing left allocated. A
    // capacity below 1 still gets one byte.
    auto *scan = new (std::nothrow) TWebScan{TMarkerStream(int64_t(size))};
    if (scan &&
        !(scan->Memory = static_cast<uint8_t *>(std::malloc(MarkerCarry + size_t(capacity < 1 ? 1 : capacity))))) {
        delete scan;
        scan = nullptr;
    }
    return scan;
}

WEB_EXPORT uint8_t *wpScanChunk(TWebScan *scan) { return scan->Memory + MarkerCarry; }
// The page has written n bytes at wpScanChunk before this call, no more than the capacity given to
// wpScanStart. A negative n counts as 0.
WEB_EXPORT double wpScanGive(TWebScan *scan, int n)
{
    return double(scan->Stream.Give(wpScanChunk(scan), size_t(n < 0 ? 0 : n)));
}
WEB_EXPORT const uint8_t *wpScanBlock(TWebScan *scan) { return scan->Stream.Block(); }
WEB_EXPORT int wpScanHave(TWebScan *scan) { return int(scan->Stream.Have()); }

// Takes null, so a search that never started can be stopped too. The struct has no destructor for
// Memory, hence the free before the delete.
WEB_EXPORT void wpScanStop(TWebScan *scan)
{
    if (!scan)
        return;
    std::free(scan->Memory);
    delete scan;
}

WEB_EXPORT double wpSearchLength(double fileSize) { return double(MarkerSearchLength(int64_t(fileSize))); }
WEB_EXPORT int wpMarkerSize() { return NetworkSettingMarkerSize; }
WEB_EXPORT int wpBlockSize() { return NetworkSettingSize; }

WEB_EXPORT void wpSetFile(const char16_t *name, int size) { File = Utf8(name, size); }

WEB_EXPORT int wpCheckSize(double size) { return Say(ScanSizeFault(int64_t(size))); }

WEB_EXPORT int wpRead(const uint8_t *block, double offset, int got)
{
    // Judged before anything is copied: on a fault the block read earlier stays in Read and
    // AsRead.
    if (Say(BlockReadFault(int64_t(offset), size_t(got < 0 ? 0 : got))))
        return Last.Kind;
    std::memcpy(AsRead, block, sizeof AsRead);
    Read = DecodeNetworkSetting(block);
    return fkNone;
}

WEB_EXPORT int wpStillAsRead(double offsetNow, const uint8_t *now, int got)
{
    return Say(StillAsReadFault(int64_t(offsetNow), now, size_t(got < 0 ? 0 : got), AsRead));
}

WEB_EXPORT int wpReadFailed(const char16_t *reason, int size)
{
    TFault f;
    f.Kind = fkBrowserRead;
    f.System = Utf8(reason, size);
    return Say(f);
}

// Writes no terminator; the returned count is the only end of the name.
WEB_EXPORT int wpName(char16_t *out)
{
    const size_t n = ServerNameLength(Read);
    for (size_t i = 0; i < n; ++i)
        out[i] = char16_t(Read.ServerName[i]);
    return int(n);
}

WEB_EXPORT double wpPort() { return double(Read.ServerPort); }
WEB_EXPORT int wpLevelIndex() { return ListIndexFromLevel(Read.Latency); }
WEB_EXPORT int wpLevelCount() { return LatencyLevelCount; }

WEB_EXPORT const char *wpLevelItem(int level, int half)
{
    char item[64];
    std::snprintf(item, sizeof item, TextHalf(LatencyItemFormat, LanguageOfHalf(half)).c_str(), level,
                  int(LatencyLevelMs(level)));
    Text = item;
    return Text.c_str();
}

WEB_EXPORT const char *wpLevelBands(int half)
{
    Text.clear();
    // Levels count from 1. The separator is itself a bilingual text, cut to the half asked for,
    // and stands before each band but the first.
    for (int k = 1; k <= LatencyLevelCount; ++k)
        Text += (k > 1 ? TextHalf(", |、", LanguageOfHalf(half)) : std::string()) +
                LatencyBandText(uint32_t(k), LanguageOfHalf(half));
    return Text.c_str();
}

WEB_EXPORT int wpEdit(const char16_t *name, int nameSize, int nameUntouched, const char16_t *port, int portSize,
                      int levelIndex, uint8_t *out)
{
    TFieldInput in;
    std::string bytes;
    // An untouched name goes by its flag alone, and the name argument is not looked at. A typed
    // one is passed both as characters and as Latin-1 bytes, with Holdable telling whether the
    // bytes are complete.
    if (nameUntouched) {
        in.Name.Way = TNameInput::nUntouched;
    } else {
        in.Name.Way = TNameInput::nTyped;
        in.Name.Chars = std::u16string_view(name, size_t(nameSize));
        in.Name.Holdable = ToLatin1(name, nameSize, bytes);
        in.Name.Bytes = bytes;
    }
    in.Port.Keep = false;
    in.Port.Text = std::u16string_view(port, size_t(portSize));
    in.Level = {TLevelInput::lListIndex, levelIndex};
    TNetworkSetting next;
    // Cleared before the check, so a refused edit does not leave the answer of an earlier one. On
    // a fault out is not written.
    Unchanged = false;
    if (Say(MakeBlockEdit(Read, in, next)))
        return Last.Kind;
    Unchanged = NothingChanged(Read, next);
    EncodeNetworkSetting(next, out);
    return fkNone;
}

WEB_EXPORT int wpUnchanged() { return Unchanged; }

WEB_EXPORT int wpLooksLikeZip(const uint8_t *first, int n) { return LooksLikeZip(first, size_t(n < 0 ? 0 : n)); }

WEB_EXPORT void wpZipOpen(double zipSize)
{
    Zip.emplace(int64_t(zipSize), File);
    // The old indices belong to the previous reader's members.
    ZipRoms.clear();
    ZipCheck.reset();
}

WEB_EXPORT int wpZipWants() { return Zip && Zip->Wants(); }
WEB_EXPORT double wpZipNeedOffset() { return Zip ? double(Zip->Need().Offset) : 0; }
WEB_EXPORT int wpZipNeedSize() { return Zip ? int(Zip->Need().Size) : 0; }

WEB_EXPORT int wpZipGive(const uint8_t *bytes, int n)
{
    if (!Zip)
        return fkNone;
    if (SayZip(Zip->Give(bytes, size_t(n < 0 ? 0 : n))))
        return Last.Kind;
    // Filled once, when the listing is complete; the later gives, for a chosen ROM's local header,
    // find it filled and leave it.
    if (Zip->Listed() && ZipRoms.empty())
        ZipRoms = Zip->Roms();
    return fkNone;
}

WEB_EXPORT int wpZipRomCount() { return Zip && Zip->Listed() ? int(ZipRoms.size()) : 0; }

WEB_EXPORT const char *wpZipRomName(int rom)
{
    // The range check also covers a call before any zip is open: ZipRoms is empty then, so Zip is
    // not dereferenced.
    Text = rom >= 0 && size_t(rom) < ZipRoms.size() ? Zip->Members()[ZipRoms[size_t(rom)]].Name : std::string();
    return Text.c_str();
}

WEB_EXPORT int wpZipSelect(int rom)
{
    size_t ignored = 0;
    if (!Zip || !Zip->Listed())
        return fkNone;
    // With no ROM to choose, OnlyRom is called just for the fault it reports; the index is thrown
    // away.
    if (ZipRoms.empty())
        return SayZip(Zip->OnlyRom(ignored));
    // Returns no fault but selects nothing, and leaves the last fault as it was.
    if (rom < 0 || size_t(rom) >= ZipRoms.size())
        return fkNone;
    ZipCheck.reset();
    return SayZip(Zip->Select(ZipRoms[size_t(rom)]));
}

// The member chosen, once its local header is read.
static const TZipMember *Chosen() { return Zip && Zip->Ready() ? &Zip->Selected() : nullptr; }

// -1 until the chosen member's local header is read; 0 would not do, as it means stored.
WEB_EXPORT int wpZipMethod() { return Chosen() ? Chosen()->Method : -1; }
WEB_EXPORT double wpZipDataOffset() { return Chosen() ? double(Chosen()->DataOffset) : -1; }
WEB_EXPORT double wpZipDataSize() { return Chosen() ? double(Chosen()->CompressedSize) : 0; }
WEB_EXPORT double wpZipSize() { return Chosen() ? double(Chosen()->Size) : 0; }

WEB_EXPORT int wpZipCheck(const uint8_t *bytes, int n)
{
    if (!Chosen())
        return fkNone;
    if (!ZipCheck)
        ZipCheck.emplace(*Chosen(), Zip->ZipName());
    return SayZip(ZipCheck->Add(bytes, size_t(n < 0 ? 0 : n)));
}

WEB_EXPORT int wpZipCheckEnd()
{
    if (!Chosen())
        return fkNone;
    // A member of no bytes may get here without a single wpZipCheck, so the check is made here as
    // well.
    if (!ZipCheck)
        ZipCheck.emplace(*Chosen(), Zip->ZipName());
    const TFault fault = ZipCheck->End();
    ZipCheck.reset(); // a second pass (the download's) checks again
    return SayZip(fault);
}

WEB_EXPORT int wpZipInflateFailed()
{
    // A temporary check, made only to word the fault with the member's and the zip's names.
    return Chosen() ? SayZip(TZipCheck(*Chosen(), Zip->ZipName()).Damaged()) : fkNone;
}

WEB_EXPORT int wpFaultKind() { return Last.Kind; }
WEB_EXPORT const char *wpFaultCode() { return FaultCode(Last.Kind); }

WEB_EXPORT const char *wpFaultText(int half)
{
    Text = FaultText(Last, LanguageOfHalf(half));
    return Text.c_str();
}

WEB_EXPORT const char *wpFaultField()
{
    // Both port kinds lead to the same field. The strings are literals, so unlike wpFaultText's
    // they outlast later calls.
    switch (Last.Kind) {
    case fkServerName: return "server";
    case fkServerPort:
    case fkPortRange: return "port";
    default: return "";
    }
}

} // extern "C"
