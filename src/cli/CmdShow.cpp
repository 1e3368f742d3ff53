// show ROM... [--json]: the block's offset, server, port and level of each.
#include "Cli.h"
#include "NetworkSetting.h"
#include "Platform.h"
#include "RomFile.h"

void PrintSetting(TCli &cli, const QByteArray &file, int64_t offset, const TNetworkSetting &setting, const QJsonObject &more)
{
    const QByteArray name = ServerNameBytes(setting);
    const QString shown = DisplayPath(AbsoluteNativePath(file));
    if (cli.Json) {
        QJsonObject o;
        o[QStringLiteral("file")] = shown;
        o[QStringLiteral("offset")] = qint64(offset);
        o[QStringLiteral("server")] = FromSystem8Bit(name);
        // The text may hold stand-ins; the bytes, for set --server-hex, never do.
        o[QStringLiteral("serverHex")] = QString::fromLatin1(name.toHex());
        o[QStringLiteral("port")] = qint64(setting.ServerPort);
        o[QStringLiteral("latency")] = qint64(setting.Latency);
        const uint32_t l = setting.Latency;
        o[QStringLiteral("latencyBoundMs")] = l >= 1 && l <= uint32_t(LatencyLevelCount) ? QJsonValue(qint64(LatencyLevelMs(l))) : QJsonValue();
        for (auto i = more.begin(); i != more.end(); ++i)
            o[i.key()] = i.value();
        cli.Out.PrintJson(o);
        return;
    }
    BeginReport(cli);
    cli.Out.Print(QStringLiteral("file:    %1\noffset:  %2\nserver:  %3\nport:    %4\nlatency: %5\n")
                      .arg(Escaped(shown), QString::number(offset), Escaped(FromSystem8Bit(name)),
                           QString::number(setting.ServerPort), LevelText(setting.Latency)));
}

int RunShow(TCli &cli)
{
    return ForEachTarget(cli, [&](int i) {
        const TSettingRead read = ReadNetworkSetting(cli.Targets[i]);
        PrintSetting(cli, read.NativePath, read.Offset, read.CurrentSetting, QJsonObject());
        return false;
    });
}
