/*
 * Finds the ROM a path stands for, either a file of its own or a member of a zip, and reads the
 * network setting from it. The path is first split into file and member; a zip's directory is then
 * read, one member chosen, and its data streamed through the marker scan. TZipReader does no file
 * access here: it states which bytes it needs, and Feed fetches them through TRomFile. Faults it
 * returns are raised as EFileError.
 */
#include "ZipRom.h"
#include "AppError.h"
#include "MarkerScan.h"
#include "RomFile.h"

#include <algorithm>
#include <vector>

// The whole path is tried first, so an existing file with ':' in its name is taken as it is.
// Otherwise a.zip:b:c tries a.zip:b, then a.zip with the member b:c. Stopping at 0 rules out an
// empty zip name and keeps at - 1 from reaching -1, which Qt takes as the last character. With no
// match the whole path goes back unnamed.
TRomSource SplitRomPath(const QByteArray &given)
{
    TRomSource source{given, {}, false};
    TFileIdentity ignored;
    if (PathIdentity(given, ignored))
        return source;
    // The longest part before a ':' that names a file: a member's name may
    // hold ':' too, and so may the zip's on Linux (a drive's on Windows).
    for (qsizetype at = given.lastIndexOf(ZipMemberSeparator); at > 0;
         at = given.lastIndexOf(ZipMemberSeparator, at - 1)) {
        const QByteArray zip = given.left(at);
        if (PathIdentity(zip, ignored))
            return {zip, given.mid(at + 1), true};
    }
    return source;
}

bool IsZipFile(TRomFile &file)
{
    const QByteArray first = file.ReadAt(0, 4);
    return LooksLikeZip(reinterpret_cast<const uint8_t *>(first.constData()), size_t(first.size()));
}

// Each step's bytes through the access, until the reader has what it wants.
static void Feed(TZipReader &reader, TRomFile &zip)
{
    while (reader.Wants()) {
        const TZipNeed need = reader.Need();
        const QByteArray bytes = zip.ReadAt(need.Offset, int(need.Size));
        // Give gets the count really read, which is below need.Size where the file ends early.
        if (const TFault fault =
                reader.Give(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())))
            throw EFileError(fault);
    }
}

TZipReader ReadZipDirectory(TRomFile &zip)
{
    TZipReader reader(zip.Size(), zip.Name().toStdString());
    Feed(reader, zip);
    return reader;
}

std::vector<size_t> RomsNamed(const TZipReader &directory, const TRomSource &source)
{
    size_t index = 0;
    if (source.Named) {
        if (const TFault fault = directory.Find(source.Member.toStdString(), index))
            throw EFileError(fault);
        return {index};
    }
    std::vector<size_t> roms = directory.Roms();
    // With no ROM in the list, OnlyRom is asked just for the fault that explains it.
    if (roms.empty() && directory.OnlyRom(index))
        throw EFileError(directory.OnlyRom(index));
    return roms;
}

size_t OnlyRomNamed(const TZipReader &directory, const TRomSource &source)
{
    size_t index = 0;
    if (source.Named)
        return RomsNamed(directory, source).front();
    if (const TFault fault = directory.OnlyRom(index))
        throw EFileError(fault);
    return index;
}

QByteArray ZipMemberPath(const QByteArray &zipPath, const TZipMember &member)
{
    return zipPath + ZipMemberSeparator + QByteArray::fromStdString(member.Name);
}

TSettingRead ReadZipMember(TRomFile &zip, TZipReader &directory, size_t index)
{
    if (const TFault fault = directory.Select(index))
        throw EFileError(fault);
    // Select comes before this second Feed, which fetches what the reader wants for the chosen
    // member; only then is Selected used.
    Feed(directory, zip);
    const TZipMember &member = directory.Selected();
    const QByteArray path = ZipMemberPath(zip.NativePath(), member);
    const QString name = DisplayPath(path);
    TZipStream stream(zip, member);
    TScanSeen seen;
    // The lambda drops the offset because the stream only moves forward, so the scan has to ask
    // for consecutive pieces.
    const int64_t offset = ScanForMarkerIn(
        name, member.Size, [&stream](int64_t, uint8_t *into, size_t n) { return stream.Read(into, n); }, ScanChunkSize,
        &seen);
    QByteArray bytes = seen.Block;
    // The rest of the block follows the scan's last read.
    while (offset >= 0 && bytes.size() < NetworkSettingSize) {
        uint8_t more[NetworkSettingSize];
        const size_t got = stream.Read(more, size_t(NetworkSettingSize - bytes.size()));
        if (got == 0)
            break;
        bytes.append(reinterpret_cast<const char *>(more), qsizetype(got));
    }
    // A damaged member says so before anything is made of its block.
    stream.Finish();
    if (TFault fault = BlockReadFault(offset, size_t(bytes.size()))) {
        fault.File = name.toStdString();
        if (fault.Kind == fkMissingMarker)
            throw EMissingMarkerError(fault);
        throw EFileError(fault);
    }
    TSettingRead read;
    read.ROMFileName = name;
    read.NativePath = path;
    // Offset and size count in the member's own data, not in the zip file.
    read.Offset = offset;
    read.FileSize = member.Size;
    read.AsRead = bytes;
    read.CurrentSetting = DecodeNetworkSetting(reinterpret_cast<const uint8_t *>(bytes.constData()));
    read.Member = member;
    return read;
}

TSettingRead ReadRomFrom(TRomFile &file, const TRomSource &source)
{
    // A path that names a member goes to the zip reader without this signature test.
    if (!source.Named && !IsZipFile(file))
        return ReadNetworkSettingFrom(file);
    TZipReader directory = ReadZipDirectory(file);
    return ReadZipMember(file, directory, OnlyRomNamed(directory, source));
}

void TZipStream::Raise(const TFault &fault) { throw EFileError(fault); }

void TZipStream::Finish()
{
    // The extra 1 keeps the buffer from being empty, so Read is called with room even when nothing
    // remains: size 100 with 100 counted gives 1 byte, with 40 counted 61. The chunk size caps it,
    // and the loop discards what it reads.
    std::vector<uint8_t> rest(size_t(std::min<int64_t>(Member.Size - Check.Count() + 1, int64_t(ScanChunkSize))));
    while (Read(rest.data(), rest.size()) > 0) {
    }
}
