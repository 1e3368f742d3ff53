#pragma once
// A ROM inside a zip, on the desktop: the path that names it
// ("game.zip:inner.nds"), the zip's directory read through one access by
// the core's reader (ZipArchive.h), and the member's bytes in order,
// inflated by zlib (ZipStream.cpp) and checked as they come. The zip is
// only ever read; a patched ROM goes to a copy (RomCopy.h).
#include "NetworkSetting.h"
#include "ZipArchive.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

class TRomFile;

// A ROM as a path names it: a file, or a zip's member after the zip's path
// and ':'. A file that exists by the whole path is that file, ':' or not.
struct TRomSource {
    QByteArray Path;   // the file to open
    QByteArray Member; // the member's name as stored, where one is named
    bool Named = false;
};
TRomSource SplitRomPath(const QByteArray &given);

// Whether the open file is a zip, by its first bytes.
bool IsZipFile(TRomFile &file);
// The zip's directory, read through the access. Raises EFileError.
TZipReader ReadZipDirectory(TRomFile &zip);
// The ROM members a source names in its zip: the one named, or else each
// .nds member (none: EFileError).
std::vector<size_t> RomsNamed(const TZipReader &directory, const TRomSource &source);
// The one ROM a source names: the member named, or the zip's only .nds
// member (none or several: EFileError, which lists them).
size_t OnlyRomNamed(const TZipReader &directory, const TRomSource &source);
// How a face names a member of the zip at path: path:name.
QByteArray ZipMemberPath(const QByteArray &zipPath, const TZipMember &member);

// The member's bytes in order, as a stored member holds them or as its
// deflated data inflates, each byte counted and taken into its CRC-32: a
// member that lies about its size or is damaged raises EFileError before
// its last byte is handed over, and no more than the declared size is ever
// produced.
class TZipStream {
public:
    // member: selected by the directory's reader (its DataOffset known).
    TZipStream(TRomFile &zip, const TZipMember &member);
    ~TZipStream();
    TZipStream(const TZipStream &) = delete;
    TZipStream &operator=(const TZipStream &) = delete;
    // Up to n bytes; 0 only at the member's end, once its size and CRC-32
    // are checked.
    size_t Read(uint8_t *into, size_t n);
    // The rest read and checked.
    void Finish();

private:
    struct TInflate;
    [[noreturn]] void Raise(const TFault &fault);
    TRomFile &Zip;
    TZipCheck Check;
    TZipMember Member;
    int64_t NextIn = 0; // offset in the zip of the next compressed byte
    std::unique_ptr<TInflate> Inflate;
    bool Ended = false;
};

// The block of the zip's member index, read as ReadNetworkSettingFrom
// reads a ROM: the member read whole, once, through the stream (its
// size and CRC checked to its end).
TSettingRead ReadZipMember(TRomFile &zip, TZipReader &directory, size_t index);
// The ROM a source names within the open file: the file itself, or a
// zip's member (OnlyRomNamed).
TSettingRead ReadRomFrom(TRomFile &file, const TRomSource &source);
