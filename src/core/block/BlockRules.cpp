#include "BlockRules.h"
#include "LatencyLevel.h"

#include <cstring>

TFault ScanSizeFault(int64_t size)
{
    TFault f;
    if (size <= 0)
        f.Kind = fkEmpty;
    else if (size >= ScanSizeLimit)
        f.Kind = fkTooLarge;
    f.FileSize = size;
    return f;
}

TFault BlockReadFault(int64_t offset, size_t got)
{
    TFault f;
    if (offset < 0) {
        f.Kind = fkMissingMarker;
    } else if (got < size_t(NetworkSettingSize)) {
        f.Kind = fkCutShort;
        f.Have = int64_t(got);
        f.Offset = offset;
        f.Need = NetworkSettingSize;
    }
    return f;
}

TFault StillAsReadFault(int64_t offsetNow, const uint8_t *now, size_t got, const uint8_t *asRead)
{
    TFault f;
    if (offsetNow < 0) {
        f.Kind = fkMissingMarker;
    } else if (got < size_t(NetworkSettingSize)) {
        f.Kind = fkPastTheEnd;
        f.Offset = offsetNow;
        f.FileSize = offsetNow + int64_t(got);
    } else if (std::memcmp(now, asRead, NetworkSettingSize) != 0) {
        f.Kind = fkChangedBehind;
    }
    return f;
}

// C0 and DEL are control characters in every 8-bit set a ROM's name may be
// in. C1 is one only where the face's set writes it as a character of its
// own (UTF-8's C2 80 to C2 9F): where each character is the byte of the
// same number (the page's ISO 8859-1, which stands for the bytes), a byte
// 0x80 to 0x9F is the ROM's own set's, a Shift-JIS lead byte or a
// Windows-1252 letter, as ndsnetset's --server-hex gives it.
static bool IsControl(char16_t c, bool byteForByte)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F && !byteForByte);
}

static bool ByteForByte(const TNameInput &name)
{
    if (name.Chars.size() != name.Bytes.size())
        return false;
    for (size_t i = 0; i < name.Chars.size(); ++i)
        if (name.Chars[i] != char16_t(uint8_t(name.Bytes[i])))
            return false;
    return true;
}

TFieldRule NameRule(const TNameInput &name)
{
    if (!name.Holdable)
        return frUnholdable;
    if (name.Bytes.find('\0') != std::string_view::npos)
        return frZeroByte;
    const bool byteForByte = ByteForByte(name);
    for (const char16_t c : name.Chars)
        if (IsControl(c, byteForByte))
            return frControl;
    if (name.Bytes.empty())
        return frEmpty;
    if (name.Bytes.size() >= ServerNameLimit)
        return frTooLong;
    return frNone;
}

static TFault Refused(TFaultKind kind, TFieldRule rule, int64_t nameBytes = 0)
{
    TFault f;
    f.Kind = kind;
    f.Rule = rule;
    f.NameBytes = nameBytes;
    return f;
}

TFault PortRangeFault(int64_t value)
{
    TFault f;
    if (value < 0) {
        f.Kind = fkPortRange;
        f.Value = value;
    }
    return f;
}

TFault PortFromText(std::u16string_view text, uint32_t &port)
{
    int32_t value = 0;
    if (!TryStrToIntUtf16(text, value))
        value = 0; // the original program's default for any text that is no number
    if (const TFault f = PortRangeFault(value))
        return f;
    if (value == 0)
        return Refused(fkServerPort, frPortNumber);
    port = uint32_t(value);
    return TFault();
}

uint32_t LevelFromListIndex(int index) { return index < 0 ? 0 : uint32_t(index) + 1; }

// Not the inverse of LevelFromListIndex: level 0 shows item 1, which would store 2, and level 5
// shows -1, which would store 0.
int ListIndexFromLevel(uint32_t level) { return LatencyListIndex(level, LatencyLevelCount); }

TFault MakeBlockEdit(const TNetworkSetting &read, const TFieldInput &in, TNetworkSetting &next)
{
    next = read;
    switch (in.Name.Way) {
    case TNameInput::nKeep: break;
    case TNameInput::nUntouched:
        // The player never changed it: all 128 bytes go back as read. Only
        // a length Apply cannot write is refused, as it would be typed.
        if (ServerNameLength(read) >= ServerNameLimit)
            return Refused(fkServerName, frTooLong, int64_t(ServerNameLength(read)));
        break;
    case TNameInput::nTyped:
    case TNameInput::nBytes: {
        const TFieldRule rule = NameRule(in.Name);
        if (rule != frNone)
            return Refused(fkServerName, rule, int64_t(in.Name.Bytes.size()));
        SetServerNameBytes(next, reinterpret_cast<const uint8_t *>(in.Name.Bytes.data()), in.Name.Bytes.size());
        break;
    }
    }
    if (ServerNameLength(next) == 0)
        return Refused(fkServerName, frEmpty);
    if (!in.Port.Keep) {
        const TFault f = PortFromText(in.Port.Text, next.ServerPort);
        if (f)
            return f;
    } else if (next.ServerPort == 0) {
        return Refused(fkServerPort, frPortNumber);
    }
    switch (in.Level.Way) {
    case TLevelInput::lKeep: break;
    case TLevelInput::lListIndex: next.Latency = LevelFromListIndex(in.Level.Value); break;
    case TLevelInput::lLevel: next.Latency = uint32_t(in.Level.Value); break;
    }
    return TFault();
}

bool NothingChanged(const TNetworkSetting &read, const TNetworkSetting &next)
{
    uint8_t a[NetworkSettingSize], b[NetworkSettingSize];
    // Compares the encoded form, since those are the bytes a write would store.
    EncodeNetworkSetting(read, a);
    EncodeNetworkSetting(next, b);
    return std::memcmp(a, b, sizeof a) == 0;
}
