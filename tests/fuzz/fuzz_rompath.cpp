// A ROM image as a stranger hands it over, on the desktop and in the
// browser: the first bytes choose the edit (how the name and the port come,
// the level), the next 64 the name and port as typed, the rest the image.
// The search, the read rules, the decode, the edit and the integer parse
// run on it; what they give is checked against what the rules promise.
#include "BlockCodec.h"
#include "BlockFault.h"
#include "BlockRules.h"

#include <cstdlib>
#include <cstring>
#include <string>

static void Require(bool promise)
{
    if (!promise)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 66)
        return 0;
    const uint8_t how = data[0], level = data[1];
    const uint8_t nameSize = data[2] % 48, portSize = data[3] % 14;
    std::u16string name, port;
    for (size_t i = 0; i < nameSize; ++i)
        name.push_back(char16_t(data[4 + i] | (how & 0x80 && i % 3 == 0 ? data[5 + i] << 8 : 0)));
    for (size_t i = 0; i < portSize; ++i)
        port.push_back(char16_t(data[52 + i]));
    const uint8_t *image = data + 66;
    const size_t n = size - 66;

    const int64_t offset = FindMarkerInBuffer(image, n);
    Require(offset < 0 || (size_t(offset) + NetworkSettingMarkerSize <= n &&
                           std::memcmp(image + offset, NetworkSettingMarker, NetworkSettingMarkerSize) == 0));
    if (offset > 0)
        Require(FindMarkerInBuffer(image, size_t(offset) + NetworkSettingMarkerSize - 1) == -1); // the first one
    const size_t got = offset < 0 ? 0 : std::min<size_t>(n - size_t(offset), NetworkSettingSize);
    const TFault read = BlockReadFault(offset, got);
    Require((read.Kind == fkNone) == (offset >= 0 && got == size_t(NetworkSettingSize)));
    Require(!FaultText(read, how & 1).empty() || read.Kind == fkNone);
    if (read)
        return 0;

    const TNetworkSetting asRead = DecodeNetworkSetting(image + offset);
    uint8_t again[NetworkSettingSize];
    EncodeNetworkSetting(asRead, again);
    Require(std::memcmp(again, image + offset, sizeof again) == 0);
    Require(StillAsReadFault(offset, image + offset, NetworkSettingSize, again).Kind == fkNone);

    TFieldInput in;
    std::string bytes;
    for (const char16_t c : name)
        bytes.push_back(char(c));
    switch (how % 4) {
    case 0: in.Name.Way = TNameInput::nKeep; break;
    case 1: in.Name.Way = TNameInput::nUntouched; break;
    case 2: in.Name.Way = TNameInput::nTyped; break;
    case 3: in.Name.Way = TNameInput::nBytes; break;
    }
    in.Name.Chars = name;
    in.Name.Bytes = bytes;
    in.Name.Holdable = !(how & 4);
    in.Port.Keep = how & 8;
    in.Port.Text = port;
    in.Level = {TLevelInput::TWay(level % 3), int(level / 3) - 2};
    TNetworkSetting next;
    const TFault edit = MakeBlockEdit(asRead, in, next);
    Require(!FaultText(edit, how >> 4 & 1).empty() || edit.Kind == fkNone);
    if (edit)
        return 0;
    // A block made is one Apply may write: a name, under the limit unless
    // it was kept as it is (ndsnetset, not given); a port.
    Require(ServerNameLength(next) > 0 && next.ServerPort > 0);
    Require(in.Name.Way == TNameInput::nKeep || ServerNameLength(next) < ServerNameLimit);
    Require(std::memcmp(next.ID, asRead.ID, sizeof next.ID) == 0 && std::memcmp(next.Trailer, asRead.Trailer, sizeof next.Trailer) == 0);
    if (in.Name.Way == TNameInput::nKeep || in.Name.Way == TNameInput::nUntouched)
        Require(std::memcmp(next.ServerName, asRead.ServerName, sizeof next.ServerName) == 0);
    int32_t value = 0;
    if (!in.Port.Keep)
        Require(TryStrToIntUtf16(port, value) && uint32_t(value) == next.ServerPort);
    Require(NothingChanged(asRead, next) == (std::memcmp(&asRead, &next, sizeof next) == 0));
    return 0;
}
