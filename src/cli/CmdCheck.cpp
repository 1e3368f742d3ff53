// check ROM... [--server NAME | --server-hex HEX] [--port N] [--latency L]:
// whether each ROM carries the values given, for the step after a release
// build. Exit 0 when every one does, 1 when one does not (a line for each,
// with what was expected and what was found), 2 on bad usage.
#include "Cli.h"
#include "NetworkSetting.h"
#include "Platform.h"
#include "RomFile.h"

#include <QJsonArray>

namespace {

struct TMismatch {
    QString Field, Expected, Found;
    QJsonValue ExpectedJson, FoundJson;
};

QList<TMismatch> Mismatches(const TFieldOptions &want, const TNetworkSetting &found)
{
    QList<TMismatch> list;
    const QByteArray name = ServerNameBytes(found);
    const QByteArray wanted = QByteArray::fromStdString(want.Fields.NameBytes);
    if (want.Fields.NameWay != TNameInput::nKeep && wanted != name)
        list << TMismatch{QStringLiteral("server"), Escaped(FromSystem8Bit(wanted)), Escaped(FromSystem8Bit(name)),
                          QString::fromLatin1(wanted.toHex()), QString::fromLatin1(name.toHex())};
    uint32_t port = 0;
    if (want.Fields.Port && !PortFromText(*want.Fields.Port, port) && port != found.ServerPort)
        list << TMismatch{QStringLiteral("port"), QString::number(port), QString::number(found.ServerPort),
                          qint64(port), qint64(found.ServerPort)};
    const uint32_t level = uint32_t(want.Fields.Level.Value);
    if (want.Fields.Level.Way == TLevelInput::lLevel && level != found.Latency)
        list << TMismatch{QStringLiteral("latency"), LevelText(level), LevelText(found.Latency), qint64(level),
                          qint64(found.Latency)};
    return list;
}

} // namespace

int RunCheck(TCli &cli)
{
    RequireFieldOptions(cli, "check");
    const TFieldOptions want = ParseFieldOptions(cli, false);
    // --quiet: the ROMs that need a look alone, as a release script reads them.
    const bool quiet = cli.Options.isSet(QStringLiteral("quiet"));
    int mismatched = 0, failed = 0;
    const auto checkOne = [&](int i) {
        const TSettingRead read = ReadNetworkSetting(cli.Targets[i]);
        const QList<TMismatch> differ = Mismatches(want, read.CurrentSetting);
        const QString file = DisplayPath(cli.Targets[i]);
        if (cli.Json && !(quiet && differ.isEmpty())) {
            QJsonObject o;
            o[QStringLiteral("file")] = file;
            o[QStringLiteral("fileHex")] = QString::fromLatin1(cli.Targets[i].toHex());
            o[QStringLiteral("ok")] = differ.isEmpty();
            o[QStringLiteral("offset")] = qint64(read.Offset);
            QJsonArray list;
            for (const TMismatch &m : differ)
                list.append(QJsonObject{{QStringLiteral("field"), m.Field},
                                        {QStringLiteral("expected"), m.ExpectedJson},
                                        {QStringLiteral("found"), m.FoundJson}});
            o[QStringLiteral("mismatches")] = list;
            if (!differ.isEmpty())
                o[QStringLiteral("error")] = QString::fromLatin1(FaultCode(fkMismatch));
            cli.Out.PrintJson(o);
        }
        if (differ.isEmpty()) {
            if (!cli.Json && !quiet) {
                BeginReport(cli);
                cli.Out.Print(ML("%1: as expected\n|%1: 期待どおりです\n").arg(Escaped(file)));
            }
            return false;
        }
        QStringList parts;
        for (const TMismatch &m : differ)
            parts << ML("%1 expected %2, found %3|%1は%2のはずが%3です").arg(m.Field, m.Expected, m.Found);
        ++mismatched;
        TFault differs = FileFault(fkMismatch, file);
        differs.Detail = parts.join(QStringLiteral("; ")).toStdString();
        throw EJobFailed{file, FaultReasonText(differs), differs.Kind, true};
    };
    const int status = ForEachTarget(cli, checkOne, &failed);
    // As cmp and diff: a ROM that could not be checked, or a report that
    // could not be printed, is trouble, which outranks a difference.
    if (status == ExitDone)
        return ExitDone;
    return failed > mismatched || cli.Out.Failed() ? ExitTrouble : ExitMismatch;
}
