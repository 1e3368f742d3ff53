#include "RomCopy.h"
#include "AppError.h"
#include "_SplitML.h"

#include <algorithm>
#include <vector>

void CheckCopyTarget(TRomFile &rom, const QByteArray &copyPath, const QString &copyName, bool replace)
{
    TFileIdentity there;
    const bool exists = PathIdentity(copyPath, there);
    if (exists && there == rom.Identity())
        throw EFileError(FileFault(fkCopyIsRom, copyName));
    if (exists && !replace)
        throw ECopyExistsError(FileFault(fkCopyExists, copyName));
}

void WriteNetworkSettingCopy(TRomFile &rom, const TSettingRead &read, const TNetworkSetting &next, const QByteArray &copyPath,
                             const QString &copyName, bool replace)
{
    WriteNetworkSettingCopyUncommitted(rom, read, next, copyPath, copyName, replace)->Commit(replace);
}

std::unique_ptr<TNewFile> WriteNetworkSettingCopyUncommitted(TRomFile &rom, const TSettingRead &read, const TNetworkSetting &next,
                                                             const QByteArray &copyPath, const QString &copyName, bool replace)
{
    CheckCopyTarget(rom, copyPath, copyName, replace);
    uint8_t block[sizeof(TNetworkSetting)];
    EncodeNetworkSetting(next, block);
    const int64_t size = rom.Size();
    if (read.Offset < 0 || read.Offset > size - int64_t(sizeof block))
        throw EFileError(FileFault(fkFileShorter, rom.Name()));
    auto made = std::make_unique<TNewFile>(copyPath, copyName, rom.Permissions());
    TNewFile &copy = *made;
    // The bytes around the block by the system's own copy where it has
    // one (as cp does), the rest through a buffer.
    std::vector<uint8_t> buffer;
    const auto copyRange = [&](int64_t at, int64_t end) {
        at += copy.SystemCopy(rom, at, end - at);
        while (at < end) {
            if (buffer.empty())
                buffer.resize(size_t(1) << 20);
            const size_t got = rom.ReadSome(at, buffer.data(), size_t(std::min<int64_t>(int64_t(buffer.size()), end - at)));
            if (got == 0)
                throw EFileError(FileFault(fkFileShorter, rom.Name()));
            copy.Write(at, buffer.data(), got);
            at += int64_t(got);
        }
    };
    copyRange(0, read.Offset);
    copy.Write(read.Offset, block, sizeof block);
    copyRange(read.Offset + int64_t(sizeof block), size);
    return made;
}
