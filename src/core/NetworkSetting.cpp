#include "NetworkSetting.h"
#include "AppError.h"
#include "Checked.h"
#include "IntConv.h"
#include "Platform.h"
#include "_SplitML.h"

#include "MarkerScan.h"
#include "RomFile.h"

#include <cstring>

const char ServerNameErrorText[] = "Port server name.|サーバ名が異常です。";
const char PortErrorText[] = "Port number error.|ポート番号が異常です。";

QString SetServerName(TNetworkSetting &setting, const QByteArray &name)
{
    if (name.size() >= 127)
        return QString::fromUtf8(ServerNameErrorText);
    std::memset(setting.ServerName, 0, sizeof setting.ServerName);
    std::memcpy(setting.ServerName, name.constData(), size_t(name.size()));
    return QString();
}

void SetServerPort(TNetworkSetting &setting, int32_t port)
{
    setting.ServerPort = CheckedToUInt32(port);
}

TEditRefusal CheckServerFields(const TNetworkSetting &setting)
{
    if (ServerNameBytes(setting).isEmpty())
        return {sfServerName, QString::fromUtf8(ServerNameErrorText)};
    if (setting.ServerPort == 0)
        return {sfServerPort, QString::fromUtf8(PortErrorText)};
    return {};
}

TEditRefusal ApplyServerEdit(TNetworkSetting &setting, const TServerEdit &edit)
{
    QString refusal;
    if (edit.NameUnholdable)
        refusal = QString::fromUtf8(ServerNameErrorText);
    else if (edit.Name)
        refusal = SetServerName(setting, *edit.Name);
    if (!refusal.isEmpty())
        return {sfServerName, refusal};
    if (edit.Port)
        SetServerPort(setting, *edit.Port);
    return CheckServerFields(setting);
}

TServerEdit ServerEditFromFields(const TSettingRead *read, const QString &shownName, const QString &name,
                                 const QString &port)
{
    TServerEdit edit;
    const bool untouched = read && name == shownName;
    const QByteArray readName = read ? ServerNameBytes(read->CurrentSetting) : QByteArray();
    if (!untouched || readName.size() >= 127) {
        QByteArray nameBytes;
        if (untouched)
            edit.Name = readName;
        else if (ToSystem8Bit(name, nameBytes))
            edit.Name = nameBytes;
        else
            edit.NameUnholdable = true;
    }
    edit.Port = StrToIntDef(port, 0);
    return edit;
}

static uint32_t GetLE32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static void PutLE32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

TNetworkSetting DecodeNetworkSetting(const uint8_t *bytes)
{
    TNetworkSetting s;
    std::memcpy(s.ID, bytes + 0, sizeof s.ID);
    std::memcpy(s.ServerName, bytes + 16, sizeof s.ServerName);
    s.ServerPort = GetLE32(bytes + 144);
    s.Latency = GetLE32(bytes + 148);
    std::memcpy(s.Trailer, bytes + 152, sizeof s.Trailer);
    return s;
}

void EncodeNetworkSetting(const TNetworkSetting &s, uint8_t *bytes)
{
    std::memcpy(bytes + 0, s.ID, sizeof s.ID);
    std::memcpy(bytes + 16, s.ServerName, sizeof s.ServerName);
    PutLE32(bytes + 144, s.ServerPort);
    PutLE32(bytes + 148, s.Latency);
    std::memcpy(bytes + 152, s.Trailer, sizeof s.Trailer);
}

QByteArray ServerNameBytes(const TNetworkSetting &setting)
{
    const char *name = reinterpret_cast<const char *>(setting.ServerName);
    return QByteArray(name, qsizetype(strnlen(name, sizeof setting.ServerName)));
}

[[noreturn]] static void RaiseMissingMarker()
{
    throw EMissingMarkerError(GetMLStr(QStringLiteral("Fatal error! can not found NetworkSettingID.|致命的なエラー! NetworkSettingIDが見つかりませんでした。")));
}

static const char CutShort[] = "Stream read error: \"%1\" holds only %2 bytes from the marker at offset %3 on; the block needs %4."
                               "|ストリーム読み込みエラー: \"%1\"にはオフセット%3のマーカーから%2バイトしかありません。設定ブロックには%4バイト必要です。";
static const char ChangedBehind[] = "The network setting of \"%1\" was changed by another program since it was read; nothing was written. Open the file again."
                                    "|\"%1\"のネットワーク設定は読み込んだ後にほかのプログラムによって変更されました。何も書き込んでいません。ファイルを開き直してください。";

TSettingRead ReadNetworkSettingFrom(TRomFile &file)
{
    const int64_t offset = ScanForMarker(file);
    if (offset < 0)
        RaiseMissingMarker();
    const QByteArray bytes = file.ReadAt(offset, NetworkSettingSize);
    if (bytes.size() < NetworkSettingSize)
        throw EFileError(GetMLStr(QString::fromUtf8(CutShort))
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
    const int64_t offset = place == bpAsRead ? read.Offset : ScanForMarker(file);
    if (offset < 0)
        RaiseMissingMarker();
    // The tool owns only its block: it is written where the marker now
    // stands, and only while it still holds what was read.
    const QByteArray now = file.ReadAt(offset, NetworkSettingSize);
    if (now.size() == NetworkSettingSize && now != read.AsRead)
        throw EFileError(FileErrorText(ChangedBehind, file.Name()));
    QByteArray block(NetworkSettingSize, '\0');
    EncodeNetworkSetting(next, reinterpret_cast<uint8_t *>(block.data()));
    file.WriteBlock(offset, block, now);
    file.Close();
}

void WriteNetworkSetting(const TSettingRead &read, const TNetworkSetting &next)
{
    TRomFile file(read.NativePath, read.ROMFileName, TRomFile::ForWriting);
    WriteNetworkSettingTo(file, read, next, bpScan);
}
