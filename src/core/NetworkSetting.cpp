/*
 * Moves the setting block between an open ROM image and its decoded form, and turns edits of the
 * server fields into changes of that form. A read scans for the marker, takes the block there and
 * keeps the raw bytes beside the decoded ones. A write compares those raw bytes with the file
 * before it encodes and stores the new block. ServerEditFromFields builds the edit that
 * ApplyServerEdit then checks and carries out.
 */
#include "NetworkSetting.h"
#include "AppError.h"
#include "Checked.h"
#include "IntConv.h"
#include "Platform.h"
#include "_SplitML.h"

#include "MarkerScan.h"
#include "RomFile.h"

QString SetServerName(TNetworkSetting &setting, const QByteArray &name)
{
    if (!SetServerNameBytes(setting, reinterpret_cast<const uint8_t *>(name.constData()), size_t(name.size())))
        return QString::fromUtf8(ServerNameErrorText);
    return QString();
}

TEditRefusal ApplyServerEdit(TNetworkSetting &setting, const TServerEdit &edit)
{
    TFieldEdit fields;
    if (edit.Name) {
        fields.Name = reinterpret_cast<const uint8_t *>(edit.Name->constData());
        fields.NameSize = size_t(edit.Name->size());
    }
    fields.NameUnholdable = edit.NameUnholdable;
    fields.HasPort = edit.Port.has_value();
    fields.Port = edit.Port.value_or(0);
    switch (ApplyFieldEdit(setting, fields)) {
    case eoServerName:
        return {sfServerName, QString::fromUtf8(ServerNameErrorText)};
    case eoServerPort:
        return {sfServerPort, QString::fromUtf8(PortErrorText)};
    case eoPortRange:
        // Called only for the exception it raises; the converted value is not used.
        CheckedToUInt32(fields.Port); // the range error: the field cannot hold it
        break;
    case eoMade:
        break;
    }
    return {};
}

TServerEdit ServerEditFromFields(const TSettingRead *read, const QString &shownName, const QString &name,
                                 const QString &port)
{
    TServerEdit edit;
    const bool untouched = read && name == shownName;
    // When this holds, the edit carries no name at all, which leaves the stored name bytes alone.
    if (!(read && KeepsNameAsRead(read->CurrentSetting, untouched))) {
        QByteArray nameBytes;
        // The bytes as read are handed in, not the shown text, which may differ from them where
        // the locale lacks a character.
        if (untouched)
            edit.Name = ServerNameBytes(read->CurrentSetting);
        else if (ToSystem8Bit(name, nameBytes))
            edit.Name = nameBytes;
        else
            edit.NameUnholdable = true;
    }
    // Text that is no number becomes port 0, not an absent port, so it still goes through the
    // checks of ApplyServerEdit.
    edit.Port = StrToIntDef(port, 0);
    return edit;
}

QByteArray ServerNameBytes(const TNetworkSetting &setting)
{
    return QByteArray(reinterpret_cast<const char *>(setting.ServerName), qsizetype(ServerNameLength(setting)));
}

[[noreturn]] static void RaiseMissingMarker()
{
    throw EMissingMarkerError(GetMLStr(QString::fromUtf8(MissingMarkerText)));
}

TSettingRead ReadNetworkSettingFrom(TRomFile &file)
{
    const int64_t offset = ScanForMarker(file);
    if (offset < 0)
        RaiseMissingMarker();
    const QByteArray bytes = file.ReadAt(offset, NetworkSettingSize);
    // ReadAt gives fewer bytes only at the end of the file: the marker was found, but the file
    // stops inside the block.
    if (bytes.size() < NetworkSettingSize)
        throw EFileError(GetMLStr(QString::fromUtf8(CutShortText))
                             .arg(file.Name(), QString::number(bytes.size()), QString::number(offset), QString::number(NetworkSettingSize)));
    TSettingRead read;
    read.ROMFileName = file.Name();
    read.NativePath = file.NativePath();
    read.Offset = offset;
    read.AsRead = bytes;
    read.CurrentSetting = DecodeNetworkSetting(reinterpret_cast<const uint8_t *>(bytes.constData()));
    return read;
}

TSettingRead ReadNetworkSetting(const QByteArray &nativePath)
{
    TRomFile file(nativePath, DisplayPath(nativePath), TRomFile::ForReading);
    return ReadNetworkSettingFrom(file);
}

void WriteNetworkSettingTo(TRomFile &file, const TSettingRead &read, const TNetworkSetting &next, TBlockPlace place)
{
    // The offset as read holds only if the file stayed open since; otherwise the marker is
    // searched for again.
    const int64_t offset = place == bpAsRead ? read.Offset : ScanForMarker(file);
    if (offset < 0)
        RaiseMissingMarker();
    // The tool owns only its block: it is written where the marker now
    // stands, and only while it still holds what was read.
    const QByteArray now = file.ReadAt(offset, NetworkSettingSize);
    // A block cut short is not refused here: WriteBlock checks the size itself and names the end
    // of the file as the reason.
    if (now.size() == NetworkSettingSize && now != read.AsRead)
        throw EFileError(FileErrorText(ChangedBehindText, file.Name()));
    QByteArray block(NetworkSettingSize, '\0');
    EncodeNetworkSetting(next, reinterpret_cast<uint8_t *>(block.data()));
    // The bytes just read go along so that a failed write can be undone.
    file.WriteBlock(offset, block, now);
    // Closed here and not left to the destructor, which would swallow a close error.
    file.Close();
}

void WriteNetworkSetting(const TSettingRead &read, const TNetworkSetting &next)
{
    TRomFile file(read.NativePath, read.ROMFileName, TRomFile::ForWriting);
    WriteNetworkSettingTo(file, read, next, bpScan);
}
