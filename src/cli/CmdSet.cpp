// set ROM... [--server NAME | --server-hex HEX] [--port N] [--latency L]
// [--output COPY [--force]] [--dry-run]: the fields changed, in place or in
// a copy, each change reported as old -> new.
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
#include <cstring>

namespace {

[[noreturn]] void Fail(const QString &subject, const QString &reason, const char *code)
{
    throw EJobFailed{{subject + QStringLiteral(": ") + reason}, false, QString::fromLatin1(code)};
}

// What set is asked to do, every value checked once, before any file is
// opened; and what the run has done so far.
struct TSetJob {
    TFieldOptions Fields;
    bool DryRun = false;
    // The copies this run made, with the ROM each came from: a run never
    // replaces its own copy, --force or not.
    QList<QPair<TFileIdentity, QString>> Made;
    // One measurement per server and port in a run.
    QHash<QString, QPair<TLatencyResult, QString>> Measured;
};

// The edits asked for, applied to a copy of the block as read: a refusal
// (the ROM's own name or port fails Apply's checks) ends the file's job.
TNetworkSetting EditedSetting(const TSetJob &job, const QString &file, const TNetworkSetting &asRead)
{
    TNetworkSetting next;
    if (const TFault refused = MakeBlockEdit(asRead, job.Fields.Fields.Input(), next))
        Fail(file, (refused.Kind == fkPortRange ? ML("port: |ポート: ") : QString()) + FaultMessage(refused), FaultCode(refused.Kind));
    return next;
}

// The measurement against a server and port, once per run.
TLatencyResult MeasureOnce(TSetJob &job, const QString &file, const QString &host, int64_t port, QString &address)
{
    const QString key = QString::number(port) + QLatin1Char(' ') + host;
    auto found = job.Measured.constFind(key);
    if (found == job.Measured.constEnd())
        found = job.Measured.insert(key, [&] {
            QString a;
            const TLatencyResult r = Measure(host, port, true, &a, true);
            return qMakePair(r, a);
        }());
    address = found->second;
    if (!found->first.Ok())
        throw EJobFailed{{file + QStringLiteral(": ") + MeasureFailure(host, port, true, found->first).join(QLatin1Char(' '))}, false, MeasureCode(found->first)};
    return found->first;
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
                             "設定は元のファイルに書き込まれ、このパスのファイルは何も変更されていません"),
             "replaced");
}

// The patched copy of the ROM held in file; an existing copy is refused
// unless --force, and one that this run made is never replaced.
void WriteCopy(TCli &cli, TSetJob &job, TRomFile &file, const TSettingRead &read, const TNetworkSetting &next,
               const QByteArray &copy)
{
    TFileIdentity there;
    if (PathIdentity(copy, there))
        for (const auto &made : job.Made)
            if (made.first == there)
                Fail(file.Name(), ML("will not replace %1, which this run made from %2|"
                                     "%1はこの実行で%2から作ったため、置き換えません")
                                      .arg(DisplayPath(copy), made.second),
                     "own-copy");
    try {
        WriteNetworkSettingCopy(file, read, next, copy, DisplayPath(copy), cli.IsSet("force"));
    } catch (const ECopyExistsError &e) {
        throw EJobFailed{{FailureLine(e) + ML(" (--force replaces it)| （--forceで置き換えます）")}, false, ErrorCode(e)};
    }
    if (PathIdentity(copy, there))
        job.Made.append({there, file.Name()});
}

// Whether set writes: never in a dry run; a copy always (one was asked
// for); the ROM itself only where the block changes.
bool Writes(const TSetJob &job, const TSettingRead &read, const TNetworkSetting &next, bool copying)
{
    return !job.DryRun && (copying || !NothingChanged(read.CurrentSetting, next));
}

// The setting as it now is, with what changed and whether it was written;
// returns that.
bool Report(TCli &cli, const TSetJob &job, const QByteArray &file, const TSettingRead &read, const TNetworkSetting &next,
            QJsonObject more, bool written)
{
    more[QStringLiteral("written")] = written;
    if (job.DryRun)
        more[QStringLiteral("dryRun")] = true;
    PrintSetting(cli, file, read.Offset, next, more, &read.CurrentSetting);
    if (cli.Json)
        return written;
    if (job.DryRun)
        cli.Out.Print(ML("dry run: nothing written\n|試行: 何も書き込んでいません\n"));
    else if (!written)
        cli.Out.Print(ML("unchanged: the ROM already carries these values; not written\n|"
                         "変更なし: ROMはすでにこの値です。書き込んでいません\n"));
    return written;
}

// One ROM, into itself or (copy not empty) into a patched copy, which
// leaves the ROM as it was. Without a measurement: the read, the change and
// the write in one access, one open file and one lock, so that nothing comes
// between them. With --latency auto the measurement comes first, with the
// file closed; then one short access reads the block again, compares it
// with what was read and writes, so the file is held only for the write.
// A block that already holds the values is not written, and a dry run
// writes nothing.
bool SetOne(TCli &cli, TSetJob &job, const QByteArray &rom, const QByteArray &copy)
{
    const QString name = DisplayPath(rom);
    const bool copying = !copy.isEmpty();
    const TRomFile::TAccess access = copying || job.DryRun ? TRomFile::ForReading : TRomFile::ForWriting;
    QJsonObject more;
    if (copying)
        more[QStringLiteral("source")] = name;
    if (job.Fields.Measure) {
        const TSettingRead first = ReadNetworkSetting(rom);
        TNetworkSetting next = EditedSetting(job, name, first.CurrentSetting);
        // Against the server and port that will be written.
        const QString host = FromSystem8Bit(ServerNameBytes(next));
        QString address;
        const TLatencyResult r = MeasureOnce(job, name, host, next.ServerPort, address);
        next.Latency = uint32_t(r.LevelIndex + 1);
        if (cli.Json)
            more[QStringLiteral("measurement")] = MeasurementJson(host, address, r);
        else if (r.Method == emTcp) {
            BeginReport(cli);
            cli.Out.Print(ML("measured: average %1 ms%2\n|測定: 平均%1ミリ秒%2\n").arg(r.AverageMs).arg(MeasuredByNote(r)));
        }
        const bool writes = Writes(job, first, next, copying);
        if (writes) {
            TRomFile file(rom, name, access);
            if (!copying) {
                WriteAndConfirm(file, first, next, bpScan);
            } else {
                const TSettingRead now = ReadNetworkSettingFrom(file);
                if (now.Offset != first.Offset || now.AsRead != first.AsRead)
                    Fail(name, ML("the network setting changed during the measurement; no copy was made|"
                                  "測定中にネットワーク設定が変更されました。コピーは作っていません"),
                         "changed-during-measurement");
                WriteCopy(cli, job, file, now, next, copy);
            }
        }
        return Report(cli, job, copying ? copy : first.NativePath, first, next, more, writes);
    }
    TRomFile file(rom, name, access);
    const TSettingRead read = ReadNetworkSettingFrom(file);
    const TNetworkSetting next = EditedSetting(job, name, read.CurrentSetting);
    const bool writes = Writes(job, read, next, copying);
    if (writes && copying)
        WriteCopy(cli, job, file, read, next, copy);
    else if (writes)
        WriteAndConfirm(file, read, next, bpAsRead);
    return Report(cli, job, copying ? copy : read.NativePath, read, next, more, writes);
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
    RequireFieldOptions(cli, "set");
    if (cli.IsSet("force") && cli.IsSet("dry-run"))
        throw EUsage{QStringLiteral("--force does not go with --dry-run")};
    if (cli.IsSet("force") && !cli.IsSet("output"))
        throw EUsage{QStringLiteral("--force goes with --output")};
    const QByteArray output = cli.Raw.Value(QStringLiteral("output"));
    if (cli.IsSet("output") && output.isEmpty())
        throw EUsage{QStringLiteral("--output needs a file or folder")};
    const bool folder = cli.IsSet("output") && QFileInfo(QFile::decodeName(output)).isDir();
    if (cli.IsSet("output") && cli.Targets.size() > 1 && !folder)
        throw EUsage{QStringLiteral("with several ROMs, --output names an existing folder")};
    TSetJob job;
    job.Fields = ParseFieldOptions(cli, true);
    job.DryRun = cli.IsSet("dry-run");
    return ForEachTarget(cli, [&](int i) {
        return SetOne(cli, job, cli.Targets[i], cli.IsSet("output") ? CopyPath(output, folder, cli.Targets[i]) : QByteArray());
    });
}
