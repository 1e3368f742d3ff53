// set ROM... [--server NAME | --server-hex HEX] [--port N] [--latency L]
// [--output COPY [--force]]: the fields changed, in place or in a copy.
#include "AppError.h"
#include "Cli.h"
#include "IntConv.h"
#include "NetworkSetting.h"
#include "Platform.h"
#include "RomCopy.h"
#include "RomFile.h"
#include "_SplitML.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace {

[[noreturn]] void Fail(const QString &subject, const QString &reason)
{
    throw EJobFailed{{subject + QStringLiteral(": ") + reason}};
}

bool HasControlCharacter(const QByteArray &bytes)
{
    for (const QChar c : FromSystem8Bit(bytes))
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

// The edits asked for, applied to a copy of the block as read: the checks
// of Apply, and a refusal ends the file's job.
TNetworkSetting EditedSetting(const TCli &cli, const QString &file, const TNetworkSetting &asRead)
{
    TServerEdit edit;
    if (cli.IsSet("server")) {
        QByteArray name;
        if (!ArgumentToSystem8Bit(cli.Raw.Values.value(QStringLiteral("server")), name) || HasControlCharacter(name))
            edit.NameUnholdable = true;
        else
            edit.Name = name;
    } else if (cli.IsSet("server-hex")) {
        // The bytes as show --json gives them, whatever the locale reads.
        const QByteArray hex = cli.Value("server-hex").toLatin1();
        static const QRegularExpression digits(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
        const QByteArray name = QByteArray::fromHex(hex);
        if (!digits.match(QString::fromLatin1(hex)).hasMatch())
            Fail(file, ML("--server-hex \"%1\" is not pairs of hexadecimal digits|--server-hex \"%1\"は2桁ずつの16進数ではありません")
                           .arg(cli.Value("server-hex")));
        if (name.contains('\0') || HasControlCharacter(name))
            edit.NameUnholdable = true;
        else
            edit.Name = name;
    }
    if (cli.IsSet("port"))
        edit.Port = StrToIntDef(cli.Value("port"), 0);
    TNetworkSetting next = asRead;
    TEditRefusal refusal;
    try {
        refusal = ApplyServerEdit(next, edit);
    } catch (const ERangeError &e) {
        Fail(file, ML("port: |ポート: ") + e.Message);
    }
    if (refusal.Field != sfNone)
        Fail(file, GetMLStr(refusal.Text));
    return next;
}

// Writes next within the access held, then makes sure that the path still
// names the file written: a file put in its place meanwhile (a rename) would
// make the success a lie about what the path holds.
void WriteAndConfirm(TRomFile &file, const TSettingRead &read, const TNetworkSetting &next, TBlockPlace place)
{
    const TFileIdentity written = file.Identity();
    WriteNetworkSettingTo(file, read, next, place);
    TFileIdentity now;
    if (!PathIdentity(read.NativePath, now) || !(now == written))
        Fail(file.Name(), ML("the file was replaced while the setting was written: the setting went into the file that was "
                             "there before, and nothing at this path changed|設定の書き込み中にファイルが置き換えられました。"
                             "設定は元のファイルに書き込まれ、このパスのファイルは何も変更されていません"));
}

// The patched copy of the ROM held in file; an existing copy is refused
// unless --force.
void WriteCopy(TCli &cli, TRomFile &file, const TSettingRead &read, const TNetworkSetting &next, const QByteArray &copy)
{
    try {
        WriteNetworkSettingCopy(file, read, next, copy, DisplayPath(copy), cli.IsSet("force"));
    } catch (const ECopyExistsError &e) {
        throw EJobFailed{{e.Message + ML(" (--force replaces it)| （--forceで置き換えます）")}};
    }
}

// One ROM, into itself or (copy not empty) into a patched copy, which
// leaves the ROM as it was. Without a measurement: the read, the change and
// the write in one access, one open file and one lock, so that nothing comes
// between them. With --latency auto the measurement comes first, with the
// file closed; then one short access reads the block again, compares it
// with what was read and writes, so the file is held only for the write.
void SetOne(TCli &cli, const QByteArray &rom, const QByteArray &copy)
{
    const QString name = DisplayPath(rom);
    const QString latency = cli.Value("latency");
    const bool measure = cli.IsSet("latency") && latency == QLatin1String("auto");
    const TRomFile::TAccess access = copy.isEmpty() ? TRomFile::ForWriting : TRomFile::ForReading;
    QJsonObject more;
    if (!copy.isEmpty())
        more[QStringLiteral("source")] = DisplayPath(AbsoluteNativePath(rom));
    if (measure) {
        const TSettingRead first = ReadNetworkSetting(rom);
        TNetworkSetting next = EditedSetting(cli, name, first.CurrentSetting);
        // Against the server and port that will be written.
        const QString host = FromSystem8Bit(ServerNameBytes(next));
        QString address;
        const TLatencyResult r = Measure(host, next.ServerPort, true, &address);
        next.Latency = uint32_t(r.LevelIndex + 1);
        if (cli.Json)
            more[QStringLiteral("measurement")] = MeasurementJson(host, address, r);
        else if (r.Method == emTcp) {
            BeginReport(cli);
            cli.Out.Print(ML("measured: average %1 ms%2\n|測定: 平均%1ミリ秒%2\n").arg(r.AverageMs).arg(MeasuredByNote(r)));
        }
        TRomFile file(rom, name, access);
        if (copy.isEmpty()) {
            WriteAndConfirm(file, first, next, bpScan);
        } else {
            const TSettingRead now = ReadNetworkSettingFrom(file);
            if (now.Offset != first.Offset || now.AsRead != first.AsRead)
                Fail(name, ML("the network setting changed during the measurement; no copy was made|"
                              "測定中にネットワーク設定が変更されました。コピーは作っていません"));
            WriteCopy(cli, file, now, next, copy);
        }
        PrintSetting(cli, copy.isEmpty() ? first.NativePath : copy, first.Offset, next, more);
        return;
    }
    TRomFile file(rom, name, access);
    const TSettingRead read = ReadNetworkSettingFrom(file);
    TNetworkSetting next = EditedSetting(cli, name, read.CurrentSetting);
    if (cli.IsSet("latency")) {
        const int32_t level = StrToIntDef(latency, 0);
        if (level < 1 || level > LatencyLevelCount)
            Fail(name, ML("latency \"%1\" is not a level: give 1, 2, 3, 4 or auto|"
                          "遅延\"%1\"はレベルではありません。1、2、3、4またはautoを指定してください").arg(latency));
        next.Latency = uint32_t(level);
    }
    if (copy.isEmpty())
        WriteAndConfirm(file, read, next, bpAsRead);
    else
        WriteCopy(cli, file, read, next, copy);
    PrintSetting(cli, copy.isEmpty() ? read.NativePath : copy, read.Offset, next, more);
}

// Where --output puts the copy of rom: COPY itself, or with an existing
// folder (as with several ROMs), the ROM's file name in it.
QByteArray CopyPath(const QByteArray &output, bool folder, const QByteArray &rom)
{
    if (!folder)
        return output;
    const qsizetype slash = std::max(rom.lastIndexOf('/'), EscapeBackslash ? qsizetype(-1) : rom.lastIndexOf('\\'));
    QByteArray path = output;
    if (!path.endsWith('/') && (EscapeBackslash || !path.endsWith('\\')))
        path += '/';
    return path + rom.mid(slash + 1);
}

} // namespace

int RunSet(TCli &cli)
{
    // A set that changes nothing would still rewrite the block.
    if (!cli.IsSet("server") && !cli.IsSet("server-hex") && !cli.IsSet("port") && !cli.IsSet("latency"))
        throw EUsage{QStringLiteral("set needs --server, --server-hex, --port or --latency")};
    if (cli.IsSet("server") && cli.IsSet("server-hex"))
        throw EUsage{QStringLiteral("give --server or --server-hex, not both")};
    if (cli.IsSet("force") && !cli.IsSet("output"))
        throw EUsage{QStringLiteral("--force goes with --output")};
    const QByteArray output = cli.Raw.Values.value(QStringLiteral("output"));
    if (cli.IsSet("output") && output.isEmpty())
        throw EUsage{QStringLiteral("--output needs a file or folder")};
    const bool folder = cli.IsSet("output") && QFileInfo(QFile::decodeName(output)).isDir();
    if (cli.IsSet("output") && cli.Targets.size() > 1 && !folder)
        throw EUsage{QStringLiteral("with several ROMs, --output names an existing folder")};
    return ForEachTarget(cli, [&](int i) {
        SetOne(cli, cli.Targets[i], cli.IsSet("output") ? CopyPath(output, folder, cli.Targets[i]) : QByteArray());
        return true;
    });
}
