// The web page's way into the core: plain C functions over the module's
// memory, called from app.js. (No embind: its glue builds functions from
// text at run time, which the page's script policy forbids.)
//
// The page reads the ROM in slices and hands each to wpFind; the block it
// then hands to wpRead; wpEdit makes the changed block from the fields,
// with the window's checks, or says which field is refused and why.
#include "WebCore.h"

#include "BlockCodec.h"
#include "LatencyLevel.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
TNetworkSetting Read = {};
std::string Message;

// The page's 8-bit set is ISO 8859-1: each byte of a name shows as one
// character and goes back as it came. A character past U+00FF, or a control
// character (C0, DEL, C1: none belongs in a host name, and a link can carry
// them), cannot be held.
bool ToLatin1(const char16_t *text, int size, std::string &bytes)
{
    bytes.clear();
    for (int i = 0; i < size; ++i) {
        const char16_t c = text[i];
        if (c > 0xFF || c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return false;
        bytes.push_back(char(c));
    }
    return true;
}

int Refuse(int field, const char *text)
{
    Message = text;
    return field;
}
} // namespace

extern "C" {

WEB_EXPORT int wpFind(const uint8_t *slice, int size)
{
    return int(FindMarkerInBuffer(slice, size_t(size)));
}

WEB_EXPORT double wpSearchLength(double fileSize)
{
    return double(MarkerSearchLength(int64_t(fileSize)));
}

WEB_EXPORT double wpSizeLimit() { return double(ScanSizeLimit); }
WEB_EXPORT int wpMarkerSize() { return NetworkSettingMarkerSize; }
WEB_EXPORT int wpBlockSize() { return NetworkSettingSize; }

WEB_EXPORT const char *wpText(int which)
{
    switch (which) {
    case wtMissingMarker: return MissingMarkerText;
    case wtEmpty: return ScanEmptyText;
    case wtTooLarge: return ScanTooLargeText;
    case wtCutShort: return CutShortText;
    case wtChangedBehind: return ChangedBehindText;
    case wtServerName: return ServerNameErrorText;
    case wtPort: return PortErrorText;
    case wtLevelItem: return LatencyItemFormat;
    default: return "";
    }
}

WEB_EXPORT void wpRead(const uint8_t *block)
{
    Read = DecodeNetworkSetting(block);
}

WEB_EXPORT int wpName(char16_t *out)
{
    const size_t n = ServerNameLength(Read);
    for (size_t i = 0; i < n; ++i)
        out[i] = char16_t(Read.ServerName[i]);
    return int(n);
}

WEB_EXPORT double wpPort() { return double(Read.ServerPort); }
WEB_EXPORT int wpLevelIndex() { return LatencyListIndex(Read.Latency, LatencyLevelCount); }
WEB_EXPORT int wpLevelCount() { return LatencyLevelCount; }
WEB_EXPORT int wpLevelMs(int level) { return int(LatencyLevelMs(level)); }

WEB_EXPORT int wpEdit(const char16_t *name, int nameSize, int nameUntouched, const char16_t *port, int portSize,
                      int levelIndex, uint8_t *out)
{
    Message.clear();
    TNetworkSetting next = Read;
    next.Latency = uint32_t(levelIndex + 1);
    TFieldEdit edit;
    std::string bytes;
    if (!KeepsNameAsRead(Read, nameUntouched)) {
        if (nameUntouched)
            bytes.assign(reinterpret_cast<const char *>(Read.ServerName), ServerNameLength(Read));
        else if (!ToLatin1(name, nameSize, bytes))
            edit.NameUnholdable = true;
        edit.Name = reinterpret_cast<const uint8_t *>(bytes.data());
        edit.NameSize = bytes.size();
    }
    edit.HasPort = true;
    if (!TryStrToIntUtf16(std::u16string_view(port, size_t(portSize)), edit.Port))
        edit.Port = 0;
    switch (ApplyFieldEdit(next, edit)) {
    case eoServerName:
        return Refuse(wfServerName, ServerNameErrorText);
    case eoServerPort:
        return Refuse(wfPort, PortErrorText);
    case eoPortRange: {
        // The range error, with the value.
        std::string text = UnsignedRangeText;
        for (size_t at; (at = text.find("%1")) != std::string::npos;)
            text.replace(at, 2, std::to_string(edit.Port));
        Message = text;
        return wfRange;
    }
    case eoMade:
        break;
    }
    EncodeNetworkSetting(next, out);
    return wfNone;
}

WEB_EXPORT const char *wpMessage() { return Message.c_str(); }

} // extern "C"
