// show ROM... [--json]: the block's offset, server, port and level of each.
#include "Cli.h"
#include "NetworkSetting.h"
#include "Platform.h"
#include "RomFile.h"
#include "ZipRom.h"

#include <QJsonArray>

void PrintSetting(TCli &cli, const QByteArray &file, int64_t offset, const TNetworkSetting &setting,
                  const QJsonObject &more, const TNetworkSetting *before)
{
    // The path as it was given, so that a script can match it to its own.
    const QString shown = DisplayPath(file);
    if (cli.Json) {
        QJsonObject o;
        o[QStringLiteral("file")] = shown;
        // The path's bytes, which the text may hold only with stand-ins.
        o[QStringLiteral("fileHex")] = QString::fromLatin1(file.toHex());
        o[QStringLiteral("ok")] = true;
        o[QStringLiteral("offset")] = qint64(offset);
        const auto fields = [](const TNetworkSetting &s, QJsonObject &into) {
            const QByteArray n = ServerNameBytes(s);
            into[QStringLiteral("server")] = FromSystem8Bit(n);
            // The text may hold stand-ins; the bytes, for set --server-hex, never do.
            into[QStringLiteral("serverHex")] = QString::fromLatin1(n.toHex());
            into[QStringLiteral("port")] = qint64(s.ServerPort);
            into[QStringLiteral("latency")] = qint64(s.Latency);
        };
        fields(setting, o);
        // The upper end of the level's band; the last level has none.
        const int64_t bound = LatencyBand(setting.Latency).ToMs;
        o[QStringLiteral("latencyBoundMs")] = bound < 0 ? QJsonValue() : QJsonValue(qint64(bound));
        if (before) {
            QJsonObject old;
            fields(*before, old);
            o[QStringLiteral("before")] = old;
            QJsonArray changed;
            for (const QString &field :
                 {QStringLiteral("serverHex"), QStringLiteral("port"), QStringLiteral("latency")})
                if (old[field] != o[field])
                    changed.append(field == QLatin1String("serverHex") ? QStringLiteral("server") : field);
            o[QStringLiteral("changed")] = changed;
        }
        for (auto i = more.begin(); i != more.end(); ++i)
            o[i.key()] = i.value();
        cli.Out.PrintJson(o);
        return;
    }
    // A field that changed reads old -> new (the name by its bytes: two
    // names may read alike through stand-ins).
    const auto field = [&](const auto &value, const auto &text) {
        const QString now = text(setting);
        return before && value(*before) != value(setting) ? text(*before) + QStringLiteral(" -> ") + now : now;
    };
    const QString server =
        field(ServerNameBytes, [](const TNetworkSetting &s) { return Escaped(FromSystem8Bit(ServerNameBytes(s))); });
    const QString port = field([](const TNetworkSetting &s) { return s.ServerPort; },
                               [](const TNetworkSetting &s) { return QString::number(s.ServerPort); });
    const QString latency = field([](const TNetworkSetting &s) { return s.Latency; },
                                  [](const TNetworkSetting &s) { return LevelText(s.Latency); });
    BeginReport(cli);
    cli.Out.Print(QStringLiteral("file:    %1\noffset:  %2\nserver:  %3\nport:    %4\nlatency: %5\n")
                      .arg(Escaped(shown), QString::number(offset), server, port, latency));
}

int RunShow(TCli &cli)
{
    return ForEachTarget(cli, [&](int i) {
        const TRomSource source = SplitRomPath(cli.Targets[i]);
        TRomFile file(source.Path, DisplayPath(source.Path), TRomFile::ForReading);
        if (!source.Named && !IsZipFile(file)) {
            const TSettingRead read = ReadNetworkSettingFrom(file);
            PrintSetting(cli, read.NativePath, read.Offset, read.CurrentSetting, QJsonObject());
            return false;
        }
        // A zip: each of its ROMs a report of its own, named as set takes
        // it (game.zip:inner.nds), as several ROMs given would be.
        TZipReader directory = ReadZipDirectory(file);
        bool first = true;
        for (const size_t member : RomsNamed(directory, source)) {
            const TSettingRead read = ReadZipMember(file, directory, member);
            if (!first && !cli.Json)
                cli.Out.Print(QStringLiteral("\n"));
            first = false;
            PrintSetting(cli, read.NativePath, read.Offset, read.CurrentSetting, QJsonObject());
        }
        return false;
    });
}
