#include "NetworkSetting.h"
#include "AppError.h"
#include "IntConv.h"
#include "Platform.h"
#include "_SplitML.h"

#include "MarkerScan.h"
#include "RomFile.h"

// The result's views look into this object's strings, so this object must outlive the result and
// stay unchanged while it is in use.
TFieldInput TFieldsAsGiven::Input() const
{
    TFieldInput in;
    in.Name.Way = NameWay;
    in.Name.Chars = NameChars;
    in.Name.Bytes = NameBytes;
    in.Name.Holdable = NameHoldable;
    // Only an absent port is kept; an empty one is still passed on as typed text.
    in.Port.Keep = !Port.has_value();
    if (Port)
        in.Port.Text = *Port;
    in.Level = Level;
    return in;
}

void SetTypedName(TFieldsAsGiven &fields, const QString &name)
{
    fields.NameWay = TNameInput::nTyped;
    fields.NameChars = name.toStdU16String();
    QByteArray bytes;
    fields.NameHoldable = ToSystem8Bit(name, bytes);
    fields.NameBytes = bytes.toStdString();
}

TFieldsAsGiven FieldsFromWindow(const QString &shownName, const QString &name, const QString &port, int levelIndex)
{
    TFieldsAsGiven fields;
    // The texts are compared, so a name edited and then restored counts as untouched, and
    // NameChars and NameBytes stay empty.
    if (name == shownName)
        fields.NameWay = TNameInput::nUntouched;
    else
        SetTypedName(fields, name);
    fields.Port = port.toStdU16String();
    fields.Level = {TLevelInput::lListIndex, levelIndex};
    return fields;
}

QByteArray ServerNameBytes(const TNetworkSetting &setting)
{
    return QByteArray(reinterpret_cast<const char *>(setting.ServerName), qsizetype(ServerNameLength(setting)));
}

[[noreturn]] static void Raise(TFault fault, const TRomFile &file)
{
    fault.File = file.Name().toStdString();
    if (fault.Kind == fkMissingMarker)
        throw EMissingMarkerError(fault);
    throw EFileError(fault);
}

TSettingRead ReadNetworkSettingFrom(TRomFile &file)
{
    TScanSeen seen;
    const int64_t offset = ScanForMarker(file, ScanChunkSize, &seen);
    // The scan may already have read part of the block: if it brought 100 bytes, the read below
    // fetches the other 76 from offset + 100.
    QByteArray bytes = seen.Block;
    // The part of the block that the scan's reads did not bring.
    if (offset >= 0 && bytes.size() < NetworkSettingSize)
        bytes += file.ReadAt(offset + bytes.size(), NetworkSettingSize - int(bytes.size()));
    // Must come before the decoding, which gets a bare pointer and no length; a missing marker
    // (negative offset) and a short block both end here.
    if (const TFault fault = BlockReadFault(offset, size_t(bytes.size())))
        Raise(fault, file);
    TSettingRead read;
    read.ROMFileName = file.Name();
    read.NativePath = file.NativePath();
    read.Offset = offset;
    read.FileSize = seen.FileSize;
    read.AsRead = bytes;
    read.CurrentSetting = DecodeNetworkSetting(reinterpret_cast<const uint8_t *>(bytes.constData()));
    return read;
}

TSettingRead ReadNetworkSetting(const QByteArray &nativePath)
{
    TRomFile file(nativePath, DisplayPath(nativePath), TRomFile::ForReading);
    return ReadNetworkSettingFrom(file);
}

// The tool owns only its block: it is written where the marker now stands,
// and only while it still holds what was read. The offset it stands at.
static int64_t CheckStillAsRead(TRomFile &file, const TSettingRead &read, TBlockPlace place, QByteArray &now)
{
    const int64_t offset = place == bpAsRead ? read.Offset : ScanForMarker(file);
    now = offset < 0 ? QByteArray() : file.ReadAt(offset, NetworkSettingSize);
    if (const TFault fault =
            StillAsReadFault(offset, reinterpret_cast<const uint8_t *>(now.constData()), size_t(now.size()),
                             reinterpret_cast<const uint8_t *>(read.AsRead.constData())))
        Raise(fault, file);
    return offset;
}

int64_t WriteNetworkSettingTo(TRomFile &file, const TSettingRead &read, const TNetworkSetting &next, TBlockPlace place)
{
    QByteArray now;
    const int64_t offset = CheckStillAsRead(file, read, place, now);
    QByteArray block(NetworkSettingSize, '\0');
    EncodeNetworkSetting(next, reinterpret_cast<uint8_t *>(block.data()));
    file.WriteBlock(offset, block, now);
    file.Close();
    return offset;
}

bool WriteNetworkSetting(const TSettingRead &read, const TNetworkSetting &next)
{
    if (NothingChanged(read.CurrentSetting, next)) {
        // Only read: the file may be one the user cannot write.
        TRomFile file(read.NativePath, read.ROMFileName, TRomFile::ForReading);
        QByteArray now;
        // The check can still raise, so false also means that the block was found and holds what
        // was read.
        CheckStillAsRead(file, read, bpScan, now);
        file.Close();
        return false;
    }
    TRomFile file(read.NativePath, read.ROMFileName, TRomFile::ForWriting);
    WriteNetworkSettingTo(file, read, next, bpScan);
    return true;
}
