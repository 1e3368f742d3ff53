// A ROM image as a stranger hands it over, on the desktop and in the
// browser: the first bytes choose the edit (how the name and the port come,
// the level), the next 64 the name and port as typed, the rest the image.
// The search, the read rules, the decode, the edit and the integer parse
// run on it; what they give is checked against what the rules promise.
// An image that is a zip goes through the zip's reader first, and each ROM
// it holds, inflated by zlib and checked, through the same.
#include "BlockCodec.h"
#include "BlockFault.h"
#include "BlockRules.h"
#include "ZipArchive.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static void Require(bool promise)
{
    if (!promise)
        std::abort();
}

static void RomPath(const uint8_t *data, const uint8_t *image, size_t n);

// What a face does with a zip: the reader's steps over the image's bytes,
// each ROM selected, its data inflated (up to a bound, so that a run stays
// short) and checked, then the ROM path over what came out.
static void ZipPath(const uint8_t *data, const uint8_t *image, size_t n)
{
    TZipReader zip(int64_t(n), "fuzz.zip");
    const auto steps = [&] {
        while (zip.Wants()) {
            const TZipNeed need = zip.Need();
            // Never a byte outside the zip.
            Require(need.Offset >= 0 && need.Size >= 0 && uint64_t(need.Offset) + uint64_t(need.Size) <= n);
            const TFault f = zip.Give(image + need.Offset, size_t(need.Size));
            Require(!f || (!FaultText(f, TLanguage::English).empty() && f.File == "fuzz.zip"));
            if (f)
                return false;
        }
        return true;
    };
    if (!steps())
        return;
    Require(zip.Listed());
    for (const size_t rom : zip.Roms()) {
        if (zip.Select(rom) || !steps())
            continue;
        const TZipMember &m = zip.Selected();
        Require(m.DataOffset >= 0 && m.DataOffset + m.CompressedSize <= int64_t(n) && m.Size < ScanSizeLimit);
        if (m.Size > (int64_t(1) << 20))
            continue;
        TZipCheck check(m, zip.ZipName());
        std::vector<uint8_t> out;
        TFault f;
        if (m.Method == ZipStored) {
            f = check.Add(image + m.DataOffset, size_t(m.CompressedSize));
            out.assign(image + m.DataOffset, image + m.DataOffset + m.CompressedSize);
        } else {
            z_stream z = {};
            inflateInit2(&z, -MAX_WBITS);
            z.next_in = const_cast<Bytef *>(image + m.DataOffset);
            z.avail_in = uInt(m.CompressedSize);
            uint8_t chunk[4096];
            int rc = Z_OK;
            while (!f && rc == Z_OK) {
                z.next_out = chunk;
                z.avail_out = sizeof chunk;
                rc = inflate(&z, Z_NO_FLUSH);
                const size_t got = sizeof chunk - z.avail_out;
                f = check.Add(chunk, got);
                if (!f)
                    out.insert(out.end(), chunk, chunk + got);
            }
            inflateEnd(&z);
            if (!f && rc != Z_STREAM_END)
                f = check.Damaged();
        }
        // No more than declared, ever; a member passed whole is as declared.
        Require(int64_t(out.size()) <= m.Size);
        if (!f)
            f = check.End();
        if (!f) {
            Require(int64_t(out.size()) == m.Size && uint32_t(crc32(0, out.data(), uInt(out.size()))) == m.Crc);
            RomPath(data, out.data(), out.size());
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 66)
        return 0;
    const uint8_t *image = data + 66;
    const size_t n = size - 66;
    if (LooksLikeZip(image, n))
        ZipPath(data, image, n);
    else
        RomPath(data, image, n);
    return 0;
}

static void RomPath(const uint8_t *data, const uint8_t *image, size_t n)
{
    const uint8_t how = data[0], level = data[1];
    const uint8_t nameSize = data[2] % 48, portSize = data[3] % 14;
    std::u16string name, port;
    for (size_t i = 0; i < nameSize; ++i)
        name.push_back(char16_t(data[4 + i] | (how & 0x80 && i % 3 == 0 ? data[5 + i] << 8 : 0)));
    for (size_t i = 0; i < portSize; ++i)
        port.push_back(char16_t(data[52 + i]));

    const int64_t offset = FindMarkerInBuffer(image, n);
    Require(offset < 0 || (size_t(offset) + NetworkSettingMarkerSize <= n &&
                           std::memcmp(image + offset, NetworkSettingMarker, NetworkSettingMarkerSize) == 0));
    if (offset > 0)
        Require(FindMarkerInBuffer(image, size_t(offset) + NetworkSettingMarkerSize - 1) == -1); // the first one
    const size_t got = offset < 0 ? 0 : std::min<size_t>(n - size_t(offset), NetworkSettingSize);
    const TFault read = BlockReadFault(offset, got);
    Require((read.Kind == fkNone) == (offset >= 0 && got == size_t(NetworkSettingSize)));
    Require(!FaultText(read, LanguageOfHalf(how & 1)).empty() || read.Kind == fkNone);
    if (read)
        return;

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
    Require(!FaultText(edit, LanguageOfHalf(how >> 4 & 1)).empty() || edit.Kind == fkNone);
    if (edit)
        return;
    // A block made is one Apply may write: a name, under the limit unless
    // it was kept as it is (ndsnetset, not given); a port.
    Require(ServerNameLength(next) > 0 && next.ServerPort > 0);
    Require(in.Name.Way == TNameInput::nKeep || ServerNameLength(next) < ServerNameLimit);
    Require(std::memcmp(next.ID, asRead.ID, sizeof next.ID) == 0 &&
            std::memcmp(next.Trailer, asRead.Trailer, sizeof next.Trailer) == 0);
    if (in.Name.Way == TNameInput::nKeep || in.Name.Way == TNameInput::nUntouched)
        Require(std::memcmp(next.ServerName, asRead.ServerName, sizeof next.ServerName) == 0);
    int32_t value = 0;
    if (!in.Port.Keep)
        Require(TryStrToIntUtf16(port, value) && uint32_t(value) == next.ServerPort);
    Require(NothingChanged(asRead, next) == (std::memcmp(&asRead, &next, sizeof next) == 0));
}
