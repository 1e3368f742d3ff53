#include "RomCopy.h"
#include "AppError.h"
#include "ZipRom.h"
#include "_SplitML.h"

#include <QRandomGenerator>
#include <algorithm>
#include <vector>

QByteArray TemporaryName()
{
    // 36^8 names: a clash with another run's is retried, and its length
    // never depends on the copy's name (which may be as long as the file
    // system allows).
    QByteArray name(".ndsnetset-XXXXXXXX.part");
    for (qsizetype i = 11; i < 19; ++i)
        name[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[QRandomGenerator::global()->bounded(36)];
    return name;
}

size_t CopiesThatMayWait(uint64_t openFiles)
{
    // A quarter kept for the program's own files and the ROM (at least 16,
    // at most 64), so that a limit of 65 still lets 49 copies wait.
    const uint64_t reserve = std::clamp<uint64_t>(openFiles / 4, 16, 64);
    return size_t(std::clamp<uint64_t>(openFiles > reserve ? openFiles - reserve : 0, 1, 4096));
}

void CheckCopyTarget(const TRomFile &rom, const TCopyTarget &target, bool replace)
{
    // Tested before replace is looked at, so replace cannot allow the ROM itself as target.
    if (target.Exists && target.There == rom.Identity())
        throw EFileError(FileFault(fkCopyIsRom, target.Name));
    if (target.Exists && !replace)
        throw ECopyExistsError(FileFault(fkCopyExists, target.Name));
}

std::unique_ptr<TNewFile> WriteNetworkSettingCopy(TRomFile &rom, const TSettingRead &read, const TNetworkSetting &next,
                                                  const TCopyTarget &target, bool replace)
{
    CheckCopyTarget(rom, target, replace);
    uint8_t block[sizeof(TNetworkSetting)];
    EncodeNetworkSetting(next, block);
    // The size the read found, within this access.
    const int64_t size = read.FileSize;
    if (read.Offset < 0 || read.Offset > size - int64_t(sizeof block))
        throw EFileError(FileFault(fkFileShorter, rom.Name()));
    auto made = std::make_unique<TNewFile>(target.Path, target.Name, rom.Permissions());
    TNewFile &copy = *made;
    if (read.Member) {
        // A zip's member, inflated again as it is copied: it is checked to
        // its last byte (its size, its CRC-32) before the copy is put in
        // place, then the block goes over the one read.
        TZipStream member(rom, *read.Member);
        std::vector<uint8_t> buffer(size_t(std::min<int64_t>(size + 1, int64_t(1) << 20)));
        int64_t at = 0;
        while (const size_t got = member.Read(buffer.data(), buffer.size())) {
            copy.Write(at, buffer.data(), got);
            at += int64_t(got);
        }
        copy.Write(read.Offset, block, sizeof block);
        return made;
    }
    // The bytes around the block by the system's own copy where it has
    // one (as cp does), the rest through a buffer.
    std::vector<uint8_t> buffer;
    const auto copyRange = [&](int64_t at, int64_t end) {
        at += copy.SystemCopy(rom, at, end - at);
        while (at < end) {
            if (buffer.empty())
                buffer.resize(size_t(1) << 20);
            const size_t got =
                rom.ReadSome(at, buffer.data(), size_t(std::min<int64_t>(int64_t(buffer.size()), end - at)));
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
