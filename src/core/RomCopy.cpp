/*
 * Writes a copy of an open ROM image with a new setting block in it, leaving the ROM itself
 * unchanged. The refusals come first, before the new file is created; then the image is streamed
 * in pieces of up to 1 MiB, with the block laid over the bytes it replaces, and committed at the
 * end.
 */
#include "RomCopy.h"
#include "AppError.h"
#include "_SplitML.h"

#include <algorithm>
#include <vector>

const char CopyWriteErrorText[] = "Cannot write the copy \"%1\": %2. No copy was made, and nothing of it was left behind.|"
                                  "コピー\"%1\"を書き込めません: %2。コピーは作られず、その一部も残っていません。";
const char CopyExistsText[] = "The copy \"%1\" already exists; it is replaced only when asked to.|"
                              "コピー\"%1\"はすでに存在します。指示がない限り置き換えません。";
const char CopyIsRomText[] = "The copy \"%1\" is the ROM image itself: a copy must be another file.|"
                             "コピー\"%1\"はROMファイルそのものです。コピーは別のファイルにしてください。";

void WriteNetworkSettingCopy(TRomFile &rom, const TSettingRead &read, const TNetworkSetting &next, const QByteArray &copyPath,
                             const QString &copyName, bool replace)
{
    TFileIdentity there;
    const bool exists = PathIdentity(copyPath, there);
    // Compares the files and not their paths, so a link to the ROM is caught too, and replace
    // cannot override it.
    if (exists && there == rom.Identity())
        throw EFileError(FileErrorText(CopyIsRomText, copyName));
    if (exists && !replace)
        throw ECopyExistsError(FileErrorText(CopyExistsText, copyName));
    uint8_t block[sizeof(TNetworkSetting)];
    EncodeNetworkSetting(next, block);
    const int64_t size = rom.Size();
    TNewFile copy(copyPath, copyName, rom.Permissions());
    std::vector<uint8_t> buffer(size_t(1) << 20);
    for (int64_t at = 0; at < size;) {
        const size_t want = size_t(std::min<int64_t>(int64_t(buffer.size()), size - at));
        const size_t got = rom.ReadSome(at, buffer.data(), want);
        if (got == 0)
            throw EFileError(FileErrorText(FileReadErrorText, rom.Name(), GetMLStr(QStringLiteral("the file became shorter|ファイルが短くなりました"))));
        // The block's bytes that fall into this piece.
        const int64_t end = at + int64_t(got);
        // The block may straddle two pieces: at offset 1048500, with full pieces, 76 of its 176
        // bytes fall into the first and 100 into the second. Without overlap, from is not below to
        // and nothing is changed.
        const int64_t from = std::max(at, read.Offset), to = std::min(end, read.Offset + int64_t(sizeof block));
        for (int64_t i = from; i < to; ++i)
            buffer[size_t(i - at)] = block[i - read.Offset];
        copy.Write(at, buffer.data(), got);
        at = end;
    }
    // Reached only once every byte has been written; an exception above skips it.
    copy.Commit(replace);
}
