#include "RomCopy.h"
#include "AppError.h"
#include "_SplitML.h"

#include <algorithm>
#include <vector>

void WriteNetworkSettingCopy(TRomFile &rom, const TSettingRead &read, const TNetworkSetting &next, const QByteArray &copyPath,
                             const QString &copyName, bool replace)
{
    TFileIdentity there;
    const bool exists = PathIdentity(copyPath, there);
    if (exists && there == rom.Identity())
        throw EFileError(FileFault(fkCopyIsRom, copyName));
    if (exists && !replace)
        throw ECopyExistsError(FileFault(fkCopyExists, copyName));
    uint8_t block[sizeof(TNetworkSetting)];
    EncodeNetworkSetting(next, block);
    const int64_t size = rom.Size();
    TNewFile copy(copyPath, copyName, rom.Permissions());
    std::vector<uint8_t> buffer(size_t(1) << 20);
    for (int64_t at = 0; at < size;) {
        const size_t want = size_t(std::min<int64_t>(int64_t(buffer.size()), size - at));
        const size_t got = rom.ReadSome(at, buffer.data(), want);
        if (got == 0)
            throw EFileError(FileFault(fkFileShorter, rom.Name()));
        // The block's bytes that fall into this piece.
        const int64_t end = at + int64_t(got);
        const int64_t from = std::max(at, read.Offset), to = std::min(end, read.Offset + int64_t(sizeof block));
        for (int64_t i = from; i < to; ++i)
            buffer[size_t(i - at)] = block[i - read.Offset];
        copy.Write(at, buffer.data(), got);
        at = end;
    }
    copy.Commit(replace);
}
